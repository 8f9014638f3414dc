#pragma once

// Doubles of the capture services: gallery saver, share sheet, recording and microphone. Each records
// what it is asked; the recording doubles accept calls from any thread, as their interfaces require.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/headless/unexpected_call_log.h"

namespace sheetlens {

// ---- Gallery and share sheet ---------------------------------------------------------------------

struct SimGallerySave {
    bool video = false;
    std::string sourcePath;
    std::string album;
    std::string nameFormat;
    GalleryPermission result = GalleryPermission::Granted;
    // The numbered name the copy got; empty when nothing was saved.
    std::string savedName;
};

// An album of names in memory. The source file must exist on disk (tests use real temp files); the
// permission answer is settable and starts as Granted. Saves may come from any thread.
class SimGallerySaver final : public GallerySaver {
  public:
    void SetPermission(GalleryPermission permission) {
        std::lock_guard lock(m_mutex);
        m_permission = permission;
    }

    Result<GalleryPermission> SaveImage(std::string_view sourcePath, std::string_view album,
                                        std::string_view nameFormat) override {
        return Save(false, sourcePath, album, nameFormat);
    }
    Result<GalleryPermission> SaveVideo(std::string_view sourcePath, std::string_view album,
                                        std::string_view nameFormat) override {
        return Save(true, sourcePath, album, nameFormat);
    }

    // Every call that got as far as the permission answer, in order.
    std::vector<SimGallerySave> Saves() const {
        std::lock_guard lock(m_mutex);
        return m_saves;
    }
    // The names in an album, in the order they were saved.
    std::vector<std::string> Album(const std::string& album) const;

  private:
    Result<GalleryPermission> Save(bool video, std::string_view sourcePath, std::string_view album,
                                   std::string_view nameFormat);

    mutable std::mutex m_mutex;
    GalleryPermission m_permission = GalleryPermission::Granted;
    std::vector<SimGallerySave> m_saves;
    std::map<std::string, std::vector<std::string>, std::less<>> m_albums;
};

// Records what would have been shared. Succeeds unless told to fail.
class SimShareSheet final : public ShareSheet {
  public:
    // An empty text makes it succeed again.
    void FailWith(std::string error) { m_error = std::move(error); }

    Status Share(const ShareRequest& request) override {
        m_shared.push_back(request);
        if (!m_error.empty()) {
            return Error{m_error};
        }
        return Status::Ok();
    }

    const std::vector<ShareRequest>& Shared() const { return m_shared; }

  private:
    std::string m_error;
    std::vector<ShareRequest> m_shared;
};

// ---- Recording -----------------------------------------------------------------------------------

// What one recorder was given, kept after the recorder itself is gone. Safe from any thread.
class SimRecording {
  public:
    SimRecording(Mp4RecorderSettings settings, Mp4Recorder::CompletionHandler onComplete)
        : m_settings(settings), m_onComplete(std::move(onComplete)) {}

    const Mp4RecorderSettings& Settings() const { return m_settings; }
    // Timestamps of the sample buffers and the frames committed, in order.
    std::vector<std::int64_t> SampleTimestamps() const;
    std::vector<std::int64_t> FrameTimestamps() const;
    std::size_t SampleCount() const;
    bool Closed() const;
    bool Completed() const;

  private:
    friend class SimRecordingService;

    const Mp4RecorderSettings m_settings;
    const Mp4Recorder::CompletionHandler m_onComplete;
    mutable std::mutex m_mutex;
    Mp4Recorder::FailureHandler m_onFailure;
    std::vector<std::int64_t> m_sampleTimestamps;
    std::vector<std::int64_t> m_frameTimestamps;
    std::size_t m_samples = 0;
    bool m_closed = false;
    bool m_completed = false;
};

// Recorders that write no file, and frame sources that commit nothing. A test finishes a closed recording
// with Complete, from any thread, as a real encoder would some frames after Close. Clocks read a wall time
// the test sets. Committing to a closed recorder, closing twice and completing a recording that is not closed
// are noted as unexpected. The service must outlive its clocks, recorders and frame sources.
class SimRecordingService final : public RecordingService {
  public:
    // Nanoseconds; clocks report it minus the time of their first reading.
    void SetWallTime(std::int64_t nanoseconds) { m_wallTime = nanoseconds; }
    // The next CreateRecorder fails with this error.
    void FailNextRecorder(std::string error) { m_nextRecorderError = std::move(error); }
    // Calls the recording's completion handler with `path`. False when it was not closed or has
    // completed already.
    bool Complete(std::size_t recording, const std::string& path);
    // Calls the recording's failure handler with `error` instead, as an encoder that could not finish
    // the file would. False as for Complete.
    bool Fail(std::size_t recording, const std::string& error);
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }

    std::unique_ptr<RecordingClock> CreateClock() override;
    Result<std::unique_ptr<Mp4Recorder>> CreateRecorder(const Mp4RecorderSettings& settings,
                                                        Mp4Recorder::CompletionHandler onComplete) override;
    std::unique_ptr<CameraFrameSource> CreateCameraFrameSource(Mp4Recorder& recorder,
                                                               RecordingClock& clock) override;

    // Every recorder created, in order.
    std::vector<std::shared_ptr<SimRecording>> Recordings() const;
    // Frame sources created and not closed.
    int OpenFrameSources() const { return m_openFrameSources; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    bool Finish(std::size_t recording, const std::string& text, bool succeeded);

    class SimClock;
    class SimRecorder;
    class SimFrameSource;

    std::atomic<std::int64_t> m_wallTime{0};
    std::string m_nextRecorderError;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SimRecording>> m_recordings;
    int m_openFrameSources = 0;
    UnexpectedCallLog m_unexpected;
};

// ---- Microphone ----------------------------------------------------------------------------------

struct SimCaptureStart {
    std::string device;
    int sampleRate = 0;
    int channelCount = 0;
};

// Microphones by name ("Sim Microphone" unless set). A test delivers samples with Deliver, from any
// thread, as a capture thread would.
class SimMicrophone final : public Microphone {
  public:
    void SetDevices(std::vector<std::string> devices) { m_devices = std::move(devices); }

    std::vector<std::string> Devices() const override { return m_devices; }
    Status StartCapture(std::string_view device, int sampleRate, int channelCount,
                        SampleHandler onSamples) override;
    void StopCapture() override;

    // Hands the samples to the running capture's handler; false (and nothing called) without one.
    bool Deliver(std::span<const float> samples, int sampleRate, int channelCount, std::int64_t timestamp);

    bool Capturing() const;
    const std::vector<SimCaptureStart>& Starts() const { return m_starts; }
    int Stops() const { return m_stops; }

  private:
    std::vector<std::string> m_devices{"Sim Microphone"};
    std::vector<SimCaptureStart> m_starts;
    int m_stops = 0;
    mutable std::mutex m_mutex;
    bool m_capturing = false;
    SampleHandler m_handler;
};

}  // namespace sheetlens
