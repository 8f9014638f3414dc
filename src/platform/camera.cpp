/*
 * Holds one camera source and takes at most one frame from it per engine frame count, keeping the
 * result for repeated calls. Open, Use and Close all go through Reset, which clears the counters,
 * the end state and the loop offsets. Frame calls Reopen when a looping source fails, and that
 * path keeps the counters so the sequence runs on. Once the end is recorded, only another Reset
 * lets frames flow again.
 */
#include "platform/camera.h"

#include <utility>

namespace sheetlens {
namespace {

// The step between a looped source's last frame and its first again, when it gave only one frame.
constexpr double kFallbackStep = 1.0 / 30.0;

}  // namespace

CameraService::CameraService(CameraSourceFactory factory) : m_factory(std::move(factory)) {}

Status CameraService::Open(const CameraSettings& settings) {
    // The old source is destroyed before the factory runs, so two sources are never open at once
    // here.
    Reset(nullptr);
    m_settings = settings;
    if (settings.kind == CameraSourceKind::None || !m_factory) {
        return settings.kind == CameraSourceKind::None ? Status{}
                                                       : Status{Error{"no camera on this platform"}};
    }
    Result<std::unique_ptr<CameraSource>> source = m_factory(settings);
    if (!source) {
        return Error{source.error()};
    }
    Reset(std::move(source).value());
    return {};
}

void CameraService::Use(std::unique_ptr<CameraSource> source) {
    // Default settings have loop off, so a source handed in directly is never replaced through the
    // factory when it ends.
    m_settings = CameraSettings{};
    Reset(std::move(source));
}

void CameraService::Close() {
    m_settings = CameraSettings{};
    Reset(nullptr);
}

void CameraService::Reset(std::unique_ptr<CameraSource> source) {
    m_source = std::move(source);
    m_ended = false;
    m_endReason.clear();
    m_delivered = 0;
    m_frameCount = -1;
    m_hasFrame = false;
    m_frame = CameraFrame{};
    m_indexOffset = 0;
    m_timeOffset = 0.0;
    m_lastTime = 0.0;
    m_lastStep = 0.0;
}

Status CameraService::Reopen() {
    Result<std::unique_ptr<CameraSource>> source = m_factory(m_settings);
    if (!source) {
        return Error{source.error()};
    }
    m_source = std::move(source).value();
    // m_frame still holds the last delivered frame, offsets included, so this adds up over several
    // loops: after index 99 the next run starts at 100, and after 199 at 200.
    m_indexOffset = m_frame.index + 1;
    m_timeOffset = m_lastTime + (m_lastStep > 0.0 ? m_lastStep : kFallbackStep);
    return {};
}

const CameraFrame* CameraService::Frame(std::int64_t frameCount) {
    if (frameCount == m_frameCount) {
        return m_hasFrame ? &m_frame : nullptr;
    }
    m_frameCount = frameCount;
    // Cleared before the take, so after a failure later calls with this count return null without
    // trying again.
    m_hasFrame = false;
    if (m_source == nullptr || m_ended) {
        return nullptr;
    }
    Result<CameraFrame> next = m_source->NextFrame();
    // A looped source starts again once; a source that fails at once after reopening has ended for good.
    if (!next && m_settings.loop && m_delivered > 0 && m_factory) {
        if (Status reopened = Reopen(); reopened) {
            next = m_source->NextFrame();
        } else {
            next = Error{reopened.error()};
        }
    }
    if (!next) {
        m_ended = true;
        m_endReason = next.error();
        return nullptr;
    }
    m_frame = std::move(next).value();
    m_frame.index += m_indexOffset;
    m_frame.time += m_timeOffset;
    if (m_delivered > 0) {
        m_lastStep = m_frame.time - m_lastTime;
    }
    m_lastTime = m_frame.time;
    m_hasFrame = true;
    ++m_delivered;
    return &m_frame;
}

}  // namespace sheetlens
