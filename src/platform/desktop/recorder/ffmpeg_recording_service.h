#pragma once

// Recording on a desktop: MP4 files by FfmpegMp4Recorder in the recordings directory, frames read back
// from the renderer's AR view, and a clock that follows the engine.
//
// The clock reads the engine's frame time as of the latest BeginFrame, from any thread: real time in a
// window (the app's loop drives frames by the real clock), frame time in headless runs, so that 3 s of
// headless frames record a 3 s file however fast they ran.
//
// A frame source asks the renderer for the AR view of each frame that would fill a new slot of the 30 fps
// grid, at the recording's size; the pixels arrive frames later, without stalling the loop, and go to
// the recorder with the clock's time of the frame they show.

#include <atomic>
#include <memory>
#include <string>

#include "platform/capture.h"
#include "platform/desktop/recorder/ffmpeg_mp4_recorder.h"
#include "platform/renderer.h"

namespace sheetlens {

class FfmpegRecordingService final : public RecordingService {
  public:
    // `directory`: where recordings go, created when missing.
    explicit FfmpegRecordingService(std::string directory, FfmpegMp4Recorder::Options options = {});
    ~FfmpegRecordingService() override;
    FfmpegRecordingService(const FfmpegRecordingService&) = delete;
    FfmpegRecordingService& operator=(const FfmpegRecordingService&) = delete;

    std::unique_ptr<RecordingClock> CreateClock() override;
    Result<std::unique_ptr<Mp4Recorder>> CreateRecorder(const Mp4RecorderSettings& settings,
                                                        Mp4Recorder::CompletionHandler onComplete) override;
    std::unique_ptr<CameraFrameSource> CreateCameraFrameSource(Mp4Recorder& recorder,
                                                               RecordingClock& clock) override;
    void BeginFrame(double frameTime, Renderer* renderer) override;

  private:
    class FrameClock;
    class RendererFrameSource;

    std::string NewRecordingPath() const;

    std::string m_directory;
    FfmpegMp4Recorder::Options m_options;
    std::shared_ptr<std::atomic<std::int64_t>> m_frameTime = std::make_shared<std::atomic<std::int64_t>>(0);
    std::vector<RendererFrameSource*> m_sources;
    RecorderThreads m_threads;
};

}  // namespace sheetlens
