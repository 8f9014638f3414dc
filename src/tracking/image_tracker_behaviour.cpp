/*
 * Hands the camera's frame for the current engine frame to the tracker, steps the tracker, and
 * maps the target it names back to that target's scene object.
 */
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
    if (tracker == nullptr) {
        return;
    }
    if (const CameraFrame* frame = CameraFrameOf(engine())) {
        tracker->SetFrame(*frame);
        m_hadFrame = true;
    } else if (m_hadFrame) {
        tracker->SetFrame(CameraFrame{});
        m_hadFrame = false;
    }
    // Comes after SetFrame, so the step works on the frame just handed over, and it also runs in
    // engine frames without a camera frame.
    tracker->Update();
}

const CameraFrame* CameraFrameOf(Engine& engine) {
    CameraService* camera = engine.platform().camera.get();
    return camera != nullptr ? camera->Frame(engine.time().frameCount) : nullptr;
}

}  // namespace sheetlens
