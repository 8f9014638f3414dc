#include "platform/desktop/recorder/lazy_recording_service.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "platform/desktop/modules/backend_module.h"
#include "platform/desktop/recorder/recorder_module.h"

namespace sheetlens {
namespace {

// Follows the frame time as the backend's clock does, for when there is no backend.
class StandInClock final : public RecordingClock {
  public:
    explicit StandInClock(const std::atomic<std::int64_t>& frameTime) : m_frameTime(frameTime) {}
    std::int64_t Timestamp() override {
        const std::int64_t now = m_frameTime.load();
        std::lock_guard lock(m_mutex);
        // The first reading becomes zero: read at 2.0 s and then at 2.5 s, the clock gives 0 and
        // 500000000.
        if (!m_first) {
            m_first = now;
        }
        return now - *m_first;
    }

  private:
    const std::atomic<std::int64_t>& m_frameTime;
    std::mutex m_mutex;
    std::optional<std::int64_t> m_first;
};

class NoFrames final : public CameraFrameSource {
  public:
    void Close() override {}
};

}  // namespace

RecordingService* LazyRecordingService::Backend() {
    if (!m_tried) {
        // Set before the attempt, so a failure is final and later calls return null without
        // loading again.
        m_tried = true;
        Result<void*> entry = LoadBackendEntry(kRecorderModule, kRecorderModuleEntry);
        if (entry) {
            m_backend.reset(reinterpret_cast<CreateRecorderService>(*entry)(m_directory.c_str()));
            if (m_backend) {
                // No renderer is kept from earlier frames, so null goes with the stored time until
                // the next BeginFrame brings one.
                m_backend->BeginFrame(m_frameTime, nullptr);
            } else {
                m_loadError = "backend module recorder made no service";
            }
        } else {
            m_loadError = entry.error();
        }
    }
    return m_backend.get();
}

std::unique_ptr<RecordingClock> LazyRecordingService::CreateClock() {
    if (RecordingService* backend = Backend()) {
        return backend->CreateClock();
    }
    return std::make_unique<StandInClock>(m_frameTimeNs);
}

Result<std::unique_ptr<Mp4Recorder>> LazyRecordingService::CreateRecorder(
    const Mp4RecorderSettings& settings, Mp4Recorder::CompletionHandler onComplete) {
    if (RecordingService* backend = Backend()) {
        return backend->CreateRecorder(settings, std::move(onComplete));
    }
    // Both ways of ending up without a backend have set m_loadError by now.
    return Error{m_loadError};
}

std::unique_ptr<CameraFrameSource> LazyRecordingService::CreateCameraFrameSource(Mp4Recorder& recorder,
                                                                                 RecordingClock& clock) {
    if (RecordingService* backend = Backend()) {
        return backend->CreateCameraFrameSource(recorder, clock);
    }
    return std::make_unique<NoFrames>();
}

void LazyRecordingService::BeginFrame(double frameTime, Renderer* renderer) {
    m_frameTime = frameTime;
    m_frameTimeNs = std::llround(frameTime * 1e9);
    // Tests m_backend instead of calling Backend(), which would load the module on the first
    // frame.
    if (m_backend) {
        m_backend->BeginFrame(frameTime, renderer);
    }
}

}  // namespace sheetlens
