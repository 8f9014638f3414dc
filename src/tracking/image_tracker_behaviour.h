#pragma once

// The scene's tracker: drives the image-tracking engine's tracker once per frame and names the target
// it is looking at.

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
    void Update() override;
};

}  // namespace sheetlens
