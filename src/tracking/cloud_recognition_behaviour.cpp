#include "tracking/cloud_recognition_behaviour.h"

#include <vector>

#include "platform/tracking.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {

void CloudRecognitionBehaviour::Update() {
    CloudRecognition* recognition = platform().cloudRecognition.get();
    if (recognition == nullptr) {
        return;
    }
    if (const CameraFrame* frame = CameraFrameOf(engine())) {
        recognition->SetFrame(*frame);
    }
    for (const std::string& error : recognition->TakeErrors()) {
        engine().log().Error(error);
    }
    // The recognition hands each uid over once, so each gets one object.
    for (const ImageTarget& recognised : recognition->TakeRecognised()) {
        SceneObject& object = engine().CreateObject(recognised.uid);
        auto& controller = object.AddComponent<ImageTargetController>();
        controller.SetTargetFromCloud(recognised);
        controller.ImageTracker = &recognition->Tracker();
        // Called before LoadTarget returns, while the controller is certainly alive.
        controller.ImageTracker->LoadTarget(
            controller, [&controller](const ImageTarget* loaded, bool /*success*/) {
                controller.targetImage =
                    loaded != nullptr && !loaded->images.empty() ? loaded->images.front() : nullptr;
            });
    }
}

}  // namespace sheetlens
