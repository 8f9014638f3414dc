#pragma once

// The scene's tracker: once per frame it hands the camera's frame to the image-tracking engine's
// tracker and drives it, and it names the target the tracker is looking at.

#include "engine/engine.h"
#include "platform/tracking.h"

namespace sheetlens {

class ImageTrackerBehaviour final : public ComponentOf<ImageTrackerBehaviour> {
  public:
    // Designer setting: the engine's tracker; the app owns it.
    ImageTracker* tracker = nullptr;

    // The scene object of the target the tracker examined last (during a found: the one being found).
    SceneObject* CurrentCloudTracker() const;

  protected:
    // This engine frame's camera frame (when the camera has one) to the tracker, then its Update. When
    // the camera stops giving frames (closed, or its file ended) the tracker is handed an empty frame
    // once, so what it tracked is lost as with a covered lens.
    void Update() override;

  private:
    bool m_hadFrame = false;
};

// The platform camera's frame for the engine's current frame: every tracking component that asks in
// one frame gets the same one. Null without a camera or a frame.
const CameraFrame* CameraFrameOf(Engine& engine);

}  // namespace sheetlens
