/*
 * Pulls one frame per update from the source and hands it on; the first error marks the feed as
 * ended until SetSource is called again.
 */
#include "camera_feed.h"

namespace sheetlens {

void CameraFeed::SetSource(std::shared_ptr<CameraSource> source) {
    m_source = std::move(source);
    m_ended = false;
    m_endReason.clear();
}

void CameraFeed::Update() {
    if (m_source == nullptr || m_ended) {
        return;
    }
    Result<CameraFrame> frame = m_source->NextFrame();
    if (!frame) {
        m_ended = true;
        m_endReason = frame.error();
        return;
    }
    ++m_fed;
    if (onFrame) {
        onFrame(*frame);
    }
}

}  // namespace sheetlens
