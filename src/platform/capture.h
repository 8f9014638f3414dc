#pragma once

// Capture and share: the gallery saver, the share sheet, the MP4 recorder with its camera-frame source
// and recording clock, and the microphone.
//
// Threading: the gallery saver, the share sheet, recorder creation and closing, the frame source and the
// microphone's start and stop are called on the main loop. Two calls come back from elsewhere and may
// arrive on another thread: a recorder's completion handler and the microphone's sample handler. The
// app never runs them against the scene there: it hands them to the main loop through the engine's
// thread-safe queue (Engine::PostToMainLoop), which is drained once per frame. Because a sample handler
// may still read the recording clock and commit samples where it runs, RecordingClock::Timestamp and
// Mp4Recorder::CommitSamples accept calls from any thread.
//
// Failures come back as results; nothing throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/renderer.h"
#include "platform/result.h"

namespace sheetlens {

// ---- Gallery and share sheet ---------------------------------------------------------------------

enum class GalleryPermission : std::uint8_t { Denied, Granted, ShouldAsk };

// "Denied", "Granted" or "ShouldAsk".
constexpr std::string_view GalleryPermissionName(GalleryPermission permission) {
    switch (permission) {
        case GalleryPermission::Denied:
            return "Denied";
        case GalleryPermission::Granted:
            return "Granted";
        case GalleryPermission::ShouldAsk:
            return "ShouldAsk";
    }
    return "Denied";
}

class GallerySaver {
  public:
    virtual ~GallerySaver() = default;

    // Copies the file at `sourcePath` into the gallery album `album` under `nameFormat` with "{0}"
    // replaced by the smallest number from 1 up that is free in the album, so earlier copies are never
    // overwritten. Blocks until done. Asks for storage permission itself when needed; without it saves
    // nothing and returns the permission state. A missing source file, an empty album name, and an album
    // or formatted name that is not a safe file name (IsSafeFileName) are errors.
    virtual Result<GalleryPermission> SaveImage(std::string_view sourcePath, std::string_view album,
                                                std::string_view nameFormat) = 0;
    virtual Result<GalleryPermission> SaveVideo(std::string_view sourcePath, std::string_view album,
                                                std::string_view nameFormat) = 0;
};

struct ShareRequest {
    // The file offered as media: a picture or a video.
    std::string filePath;
    std::string text;
    std::string subject;
};

class ShareSheet {
  public:
    virtual ~ShareSheet() = default;
    // Shows the system's share dialog for the file and returns at once; no result of the dialog comes
    // back. An error when the file cannot be offered (missing, unreadable).
    virtual Status Share(const ShareRequest& request) = 0;
};

// ---- Recording -----------------------------------------------------------------------------------

// Nanoseconds of wall-clock time since the first reading, so the first reading is 0. Any thread.
class RecordingClock {
  public:
    virtual ~RecordingClock() = default;
    virtual std::int64_t Timestamp() = 0;
};

struct Mp4RecorderSettings {
    int width = 0;
    int height = 0;
    int frameRate = 30;
    int sampleRate = 44100;
    int channelCount = 1;
    int videoBitrate = 0;      // bits per second
    int keyframeInterval = 0;  // seconds between key frames
    // False: the file gets no audio track (a recording without a microphone).
    bool audio = true;
};

// One MP4 file being written: video frames and audio samples, each with a timestamp of one clock.
class Mp4Recorder {
  public:
    // The full path of the finished file. Called once, some time after Close (possibly frames later and
    // on another thread).
    using CompletionHandler = std::function<void(const std::string& path)>;
    // Why the file could not be finished (a full disk, a failed encoder); called instead of the
    // completion, once, some time after Close and possibly on another thread. Nothing is left of the file.
    using FailureHandler = std::function<void(const std::string& error)>;

    virtual ~Mp4Recorder() = default;

    // Interleaved samples of the settings' channel count. Any thread.
    virtual void CommitSamples(std::span<const float> samples, std::int64_t timestamp) = 0;
    // An RGBA8 frame; scaled to the settings' size when it differs. Taken by value so that a caller done
    // with its pixels can hand them over without a copy. Main loop.
    virtual void CommitFrame(Image frame, std::int64_t timestamp) = 0;
    // Finishes the file. Its completion follows even if the recorder is destroyed right after; a
    // recorder destroyed without Close abandons its file and never completes.
    virtual void Close() = 0;
    // Set before Close; a recorder that cannot fail ignores it.
    virtual void SetFailureHandler(FailureHandler /*onFailure*/) {}
};

// Reads back every frame the renderer draws and commits it to its recorder, stamped with its clock: one
// video frame per rendered frame, until Close. The recorder and the clock must outlive the source.
class CameraFrameSource {
  public:
    virtual ~CameraFrameSource() = default;
    virtual void Close() = 0;
};

class RecordingService {
  public:
    virtual ~RecordingService() = default;

    virtual std::unique_ptr<RecordingClock> CreateClock() = 0;
    // A new file in the app's persistent data area, one per recording. An error when the settings are
    // refused (a frame size the encoder cannot take).
    virtual Result<std::unique_ptr<Mp4Recorder>> CreateRecorder(
        const Mp4RecorderSettings& settings, Mp4Recorder::CompletionHandler onComplete) = 0;
    virtual std::unique_ptr<CameraFrameSource> CreateCameraFrameSource(Mp4Recorder& recorder,
                                                                       RecordingClock& clock) = 0;
    // Called by the engine at the start of every frame with its frame time in seconds and its renderer
    // (none in a run without one): clocks that follow the engine read the time, and frame sources ask the
    // renderer for the AR view of the frame about to be drawn.
    virtual void BeginFrame(double /*frameTime*/, Renderer* /*renderer*/) {}
};

// ---- Microphone ----------------------------------------------------------------------------------

class Microphone {
  public:
    // Interleaved samples as captured, with the device's rate, channel count and own timestamp. May be
    // called on another thread.
    using SampleHandler = std::function<void(std::span<const float> samples, int sampleRate, int channelCount,
                                             std::int64_t timestamp)>;

    virtual ~Microphone() = default;

    // The device's microphones by name; empty without any.
    virtual std::vector<std::string> Devices() const = 0;
    // One capture at a time. The rate and channel count are requests; the handler is told what it gets.
    // An error for an unknown device, one that cannot be opened, or while a capture runs.
    virtual Status StartCapture(std::string_view device, int sampleRate, int channelCount,
                                SampleHandler onSamples) = 0;
    // No handler call starts after this returns. Does no harm when nothing is captured.
    virtual void StopCapture() = 0;
};

}  // namespace sheetlens
