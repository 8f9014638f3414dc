#include "tracking/image_tracker_behaviour.h"

#include "tracking/image_target_controller.h"

namespace sheetlens {

SceneObject* ImageTrackerBehaviour::CurrentCloudTracker() const {
    if (tracker == nullptr) {
        return nullptr;
    }
    auto* controller = dynamic_cast<ImageTargetController*>(tracker->CurrentCloudTracker());
    return controller != nullptr ? &controller->gameObject() : nullptr;
}

void ImageTrackerBehaviour::Update() {
    if (tracker != nullptr) {
        tracker->Update();
    }
}

}  // namespace sheetlens
