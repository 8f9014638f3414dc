#include "tracking/image_target_controller.h"

#include <vector>

#include "presentation/parse_data.h"

namespace sheetlens {

ImageTargetController::ImageTargetController(const ImageTargetController& other)
    : ComponentOf<ImageTargetController>(other),
      TrackingListener(),
      TargetName(other.TargetName),
      TargetPath(other.TargetPath),
      TargetSize(other.TargetSize),
      Type(other.Type),
      ImageTracker(other.ImageTracker),
      targetType(other.targetType),
      xFlip(other.xFlip) {}

void ImageTargetController::Start() {
    parseData = FindObjectOfType<sheetlens::parseData>();
    // A snapshot: switching a child off may run hooks that change the child list.
    std::vector<Weak<SceneObject>> children;
    for (const auto& child : gameObject().children()) {
        children.emplace_back(child.get());
    }
    for (const auto& child : children) {
        if (SceneObject* object = child.get()) {
            object->SetActive(false);
        }
    }
}

void ImageTargetController::SetTargetFromCloud(const ImageTarget& /*cloudTarget*/) {}

void ImageTargetController::OnFound() {}

void ImageTargetController::OnTracking(const glm::mat4& /*pose*/) {}

void ImageTargetController::OnLost() {}

void ImageTargetController::OnDestroy() {}

FrameTask ImageTargetController::LoadTargetRoutine() {
    co_return;
}

}  // namespace sheetlens
