#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/capture.h"

namespace sheetlens {

// The desktop recording service as the app uses it: FfmpegRecordingService, loaded from the recorder
// module when a recording starts (its first clock), so that FFmpeg costs nothing to runs that record
// nothing. The frame time seen before that is handed over on loading, so a clock reads the engine's
// time from its first frame. When the module cannot be loaded, recorders are refused with the loader's
// reason and clocks still follow the engine. The service must outlive its clocks.
class LazyRecordingService final : public RecordingService {
  public:
    explicit LazyRecordingService(std::string directory) : m_directory(std::move(directory)) {}

    std::unique_ptr<RecordingClock> CreateClock() override;
    Result<std::unique_ptr<Mp4Recorder>> CreateRecorder(const Mp4RecorderSettings& settings,
                                                        Mp4Recorder::CompletionHandler onComplete) override;
    std::unique_ptr<CameraFrameSource> CreateCameraFrameSource(Mp4Recorder& recorder,
                                                               RecordingClock& clock) override;
    void BeginFrame(double frameTime, Renderer* renderer) override;

  private:
    RecordingService* Backend();

    std::string m_directory;
    std::unique_ptr<RecordingService> m_backend;
    bool m_tried = false;
    std::string m_loadError;
    double m_frameTime = 0;
    std::atomic<std::int64_t> m_frameTimeNs{0};  // read by stand-in clocks from any thread
};

}  // namespace sheetlens
