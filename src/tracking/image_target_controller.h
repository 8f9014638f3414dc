#pragma once

// The component on every image target: reads its marker picture, builds an engine target, registers
// with the tracker, and on found / lost hands the marker's content to dispatch or unloads it.

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/tracking.h"

namespace sheetlens {

class parseData;

// How TargetPath is read.
enum class TargetPathKind : std::uint8_t {
    Absolute = 0,   // a path in the device file system
    AppAssets = 1,  // a path inside the app's read-only asset folder
};

enum class TargetType : std::uint8_t {
    LocalImage = 0,       // TargetPath is a PNG or JPEG picture
    LocalTargetData = 1,  // TargetPath is an engine target data file
    Cloud = 2,            // the target came from cloud recognition
};

class ImageTargetController final : public ComponentOf<ImageTargetController>, public TrackingListener {
public:
    sheetlens::parseData* parseData = nullptr;
    std::string TargetName;
    std::string TargetPath;
    float TargetSize = 1.0F;
    TargetPathKind Type = TargetPathKind::AppAssets;
    // Designer setting: the tracker this target registers with.
    sheetlens::ImageTracker* ImageTracker = nullptr;
    std::optional<ImageTarget> target;
    TargetType targetType = TargetType::LocalImage;
    bool xFlip = false;
    std::shared_ptr<const Image> targetImage;

    // ---- Operations ----
    const ImageTarget* Target() const override { return target ? &*target : nullptr; }
    float TargetWidth() const { return transform().localScale.x; }
    float TargetHeight() const { return transform().localScale.y; }
    void SetTargetFromCloud(const ImageTarget& cloudTarget);
    // Bound to a button.
    void SetXFlip() { xFlip = !xFlip; }

    void OnFound() override;
    void OnTracking(const glm::mat4& pose) override;
    void OnLost() override;

    // Clones carry the designer settings and no engine state.
    ImageTargetController() = default;
    ImageTargetController(const ImageTargetController& other);

protected:
    void Start() override;
    void OnDestroy() override;

private:
    FrameTask LoadTargetRoutine();
};

}  // namespace sheetlens
