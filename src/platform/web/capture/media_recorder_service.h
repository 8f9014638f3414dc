#pragma once

// Recording in the browser: the AR view (the renderer's read-back, without the UI) is drawn into a
// canvas of the recording's size whose captureStream, with the microphone's sound as an audio track,
// MediaRecorder encodes: MP4 (H.264/AAC) where the browser records it, else WebM. The finished file is
// written into the data directory, named as on the desktop with the container's extension.
//
// The sound does not pass through CommitSamples: the browser's recorder takes the microphone's track
// itself (BrowserMicrophone), and samples committed are dropped. The clock follows the engine's frame
// time as on the desktop; frames are asked for on the 30 fps grid of that clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture.h"
#include "platform/renderer.h"

namespace sheetlens {

class MediaRecorderService final : public RecordingService {
  public:
    // `directory`: where recordings go. `onWrite`: told after a recording's file is written (the
    // storage's copy to IndexedDB).
    MediaRecorderService(std::string directory, std::function<void()> onWrite);
    ~MediaRecorderService() override;
    MediaRecorderService(const MediaRecorderService&) = delete;
    MediaRecorderService& operator=(const MediaRecorderService&) = delete;

    std::unique_ptr<RecordingClock> CreateClock() override;
    Result<std::unique_ptr<Mp4Recorder>> CreateRecorder(const Mp4RecorderSettings& settings,
                                                        Mp4Recorder::CompletionHandler onComplete) override;
    std::unique_ptr<CameraFrameSource> CreateCameraFrameSource(Mp4Recorder& recorder,
                                                               RecordingClock& clock) override;
    void BeginFrame(double frameTime, Renderer* renderer) override;
    // Called at the start of every frame too: what else of capture is polled on the main loop.
    void SetFrameHook(std::function<void()> hook) { m_frameHook = std::move(hook); }

    class Recording;
    class FrameSource;

  private:
    class FrameClock;
    struct Finishing {
        int id = 0;
        std::string path;
        Mp4Recorder::CompletionHandler onComplete;
        Mp4Recorder::FailureHandler onFailure;
        std::string error;
    };

    void Finish(Finishing finishing) { m_finishing.push_back(std::move(finishing)); }
    void PollFinishing();
    std::string NewRecordingPath(const std::string& extension) const;

    std::string m_directory;
    std::function<void()> m_onWrite;
    std::function<void()> m_frameHook;
    std::shared_ptr<std::int64_t> m_frameTime = std::make_shared<std::int64_t>(0);
    std::vector<FrameSource*> m_sources;
    std::vector<Finishing> m_finishing;
};

// The file extension of a recording in a container of MIME type `type` (".mp4" or ".webm").
std::string RecordingExtension(std::string_view type);

}  // namespace sheetlens
