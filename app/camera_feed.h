#pragma once

// Hands camera frames to the trackers: one frame per app frame, before the trackers' own per-frame step
// (its object sits before theirs in the scene).

#include <functional>
#include <memory>

#include "engine/engine.h"
#include "platform/camera.h"

namespace sheetlens {

class CameraFeed final : public ComponentOf<CameraFeed> {
public:
    // Receives every frame the source gives.
    std::function<void(const CameraFrame&)> onFrame;

    // Takes frames from `source` from the next frame on; a null source stops the feed.
    void SetSource(std::shared_ptr<CameraSource> source);
    bool hasSource() const { return m_source != nullptr; }
    // True once the source has ended (a video file's last frame) or failed; why is in `endReason`.
    bool ended() const { return m_ended; }
    const std::string& endReason() const { return m_endReason; }
    std::int64_t framesFed() const { return m_fed; }

protected:
    void Update() override;

private:
    std::shared_ptr<CameraSource> m_source;  // shared so the component stays copyable for templates
    bool m_ended = false;
    std::string m_endReason;
    std::int64_t m_fed = 0;
};

}  // namespace sheetlens
