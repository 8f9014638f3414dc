#pragma once

// The component on every image target: reads its marker picture, builds an engine target, registers
// with the tracker, and on found / lost hands the marker's content to dispatch or unloads it.
//
// Ownership: the controller owns its engine target and hands it to ImageTracker for loading and
// unloading; the tracker (the platform's) outlives the scene. Failures while loading end in an error
// line of the debug log and a controller without a target, which is never found.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "platform/result.h"
#include "platform/tracking.h"
#include "tracking/shared_image_targets.h"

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
    // Tracked(): from TrackingListener, set and cleared by the tracker only.
    sheetlens::parseData* parseData = nullptr;
    std::string TargetName;
    std::string TargetPath;
    float TargetSize = 1.0F;
    // Designer setting.
    TargetPathKind Type = TargetPathKind::AppAssets;
    // Designer setting: the tracker this target registers with.
    sheetlens::ImageTracker* ImageTracker = nullptr;
    std::optional<ImageTarget> target;
    TargetType targetType = TargetType::LocalImage;
    bool xFlip = false;
    std::shared_ptr<const Image> targetImage;
    // Designer setting: the app's read-only asset folder that AppAssets paths are read from.
    std::string AppAssetsFolder;
    // Set by tracker generation: targets made from the same file share one engine target. None: this
    // controller makes its own.
    std::shared_ptr<SharedImageTargets> sharedTargets;

    // ---- Operations ----
    const ImageTarget* Target() const override { return target ? &*target : nullptr; }
    float TargetWidth() const { return transform().localScale.x; }
    float TargetHeight() const { return transform().localScale.y; }
    // Called by cloud recognition with a recognised image target.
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
    // Where the file behind TargetPath lies, by the path kind.
    std::string TargetFilePath() const;
    sheetlens::parseData* Dispatch();
    void SetChildrenActive(bool active);  // the direct children only

    // Keeps the shared target offered to other controllers alive while this one uses it.
    std::shared_ptr<const ImageTarget> m_sharedTarget;
};

// A cloud target's metadata text: Base64 (standard alphabet, padded; white space between the
// characters is skipped) of UTF-8 text. An error names the first offending character or byte.
Result<std::string> DecodeMetadataText(std::string_view base64);

}  // namespace sheetlens
