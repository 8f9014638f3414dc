#include "tracking/image_target_controller.h"

#include <array>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "catalog/metadata.h"
#include "platform/downloads.h"
#include "platform/storage_layout.h"
#include "platform/text.h"
#include "presentation/parse_data.h"

namespace sheetlens {

namespace {

// The value of a Base64 character, or -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // The '-' and '_' of the URL-safe alphabet end up here as well, so that variant is refused.
    return -1;
}

bool IsBase64Space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

Result<std::string> DecodeBase64(std::string_view text) {
    std::string bytes;
    // Enough for any well-formed text: four characters give three bytes, and white space or
    // padding only lowers the yield.
    bytes.reserve(text.size() / 4 * 3);
    std::array<int, 4> quantum{};
    std::size_t filled = 0;
    std::size_t padding = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (IsBase64Space(c)) {
            continue;
        }
        // '=' enters as six zero bits to fill its place in the group; the padding count later
        // drops the bytes it would add.
        const int value = c == '=' ? 0 : Base64Value(c);
        if (value < 0) {
            return Error{"not Base64: unexpected character at " + std::to_string(at + 1)};
        }
        // Padding only closes the last quantum, after at least two characters of it.
        if (c == '=' ? filled < 2 : padding > 0) {
            return Error{"not Base64: unexpected '" + std::string(1, c) + "' at character " +
                         std::to_string(at + 1)};
        }
        padding += c == '=' ? 1 : 0;
        quantum[filled++] = value;
        if (filled == 4) {
            // Four 6-bit values make 24 bits, first character highest: "TWFu" is 19, 22, 5, 46,
            // which gives 0x4D616E, the bytes of "Man".
            const auto bits = static_cast<std::uint32_t>((quantum[0] << 18) | (quantum[1] << 12) |
                                                         (quantum[2] << 6) | quantum[3]);
            // Each '=' removes one byte: "TQ==" gives 0x4D0000 with padding 2, so only the byte
            // for "M" is written.
            const std::size_t count = 3 - padding;
            for (std::size_t i = 0; i < count; ++i) {
                bytes.push_back(static_cast<char>((bits >> (16 - 8 * i)) & 0xFFU));
            }
            filled = 0;  // padding stays counted, so nothing but white space may follow it
        }
    }
    // Padding is required: "TQ" alone stops here with filled at 2. Text whose groups are complete
    // leaves filled at 0.
    if (filled != 0) {
        return Error{"not Base64: the text ends inside a group of four characters"};
    }
    return bytes;
}

// Position and rotation are the pose's in the scene; the scale is the length of each axis.
void ApplyPose(Transform& transform, const glm::mat4& pose) {
    // The first three columns of the pose are the target's axes in the scene, and the fourth is
    // its position.
    const glm::vec3 x(pose[0]);
    const glm::vec3 y(pose[1]);
    const glm::vec3 z(pose[2]);
    glm::vec3 scale(glm::length(x), glm::length(y), glm::length(z));
    // A mirroring pose keeps a proper rotation by carrying the mirror in the X scale.
    if (glm::dot(glm::cross(x, y), z) < 0) {
        // Dividing by the negative scale below turns the axis back. With x = (-1, 0, 0) and the
        // other axes unchanged, the triple product is -1, scale.x becomes -1 and x / scale.x is
        // (1, 0, 0), a plain rotation.
        scale.x = -scale.x;
    }
    transform.SetPosition(glm::vec3(pose[3]));
    // A flattened axis has no direction; the rotation then stays as it was.
    if (scale.x != 0 && scale.y != 0 && scale.z != 0) {
        transform.SetRotation(
            glm::normalize(glm::quat_cast(glm::mat3(x / scale.x, y / scale.y, z / scale.z))));
    }
    transform.localScale = scale;
}

}  // namespace

Result<std::string> DecodeMetadataText(std::string_view base64) {
    Result<std::string> decoded = DecodeBase64(base64);
    if (!decoded) {
        return decoded;
    }
    // Well-formed Base64 can still carry bytes that are not text. The offset counts from 0 and the
    // message from 1.
    if (const auto invalid = FirstInvalidUtf8(*decoded)) {
        return Error{"not UTF-8 at byte " + std::to_string(*invalid + 1)};
    }
    return decoded;
}

// A clone takes over the settings only. The target, the shared store and the parseData pointer
// take their defaults, so each clone loads for itself and the store must be handed to it
// afterwards, as GenerateTrackers does.
ImageTargetController::ImageTargetController(const ImageTargetController& other)
    : ComponentOf<ImageTargetController>(other),
      TrackingListener(),
      TargetName(other.TargetName),
      TargetPath(other.TargetPath),
      TargetSize(other.TargetSize),
      Type(other.Type),
      ImageTracker(other.ImageTracker),
      targetType(other.targetType),
      xFlip(other.xFlip),
      AppAssetsFolder(other.AppAssetsFolder) {}

void ImageTargetController::Start() {
    parseData = FindObjectOfType<sheetlens::parseData>();
    SetChildrenActive(false);
    if (targetType == TargetType::Cloud) {
        if (target) {
            TargetName = target->name;
        }
        // CloudRecognitionBehaviour, which creates such controllers, calls LoadTarget itself, so
        // there is nothing left to load here.
        return;
    }
    StartTask(LoadTargetRoutine());
}

std::string ImageTargetController::TargetFilePath() const {
    switch (Type) {
        case TargetPathKind::Absolute:
            return TargetPath;
        case TargetPathKind::AppAssets:
            return AppAssetsFolder + "/" + TargetPath;
    }
    return TargetPath;
}

FrameTask ImageTargetController::LoadTargetRoutine() {
    std::unique_ptr<Download> read = platform().downloads->Start(FileUrl(TargetFilePath()));
    co_await WaitForDownload(*read);
    // This and the later early exits leave before LoadTarget, so the tracker is not given a
    // controller whose target could not be built.
    if (read->Failed()) {
        log().Error(read->ErrorText());
        co_return;
    }
    ImageTrackingEngine* tracking = platform().tracking.get();
    if (tracking == nullptr) {
        log().Error("Image target {} couldn't be created: there is no image-tracking engine", TargetName);
        co_return;
    }
    // The read's body is the engine's buffer: the engine only reads it, and it goes with the read.
    const auto bytes = read->Body();
    std::optional<SharedImageTargets::Source> source;
    if (sharedTargets) {
        // Name, size and type go in beside path and bytes because the target built below depends
        // on them too.
        source = SharedImageTargets::SourceOf(TargetFilePath(), TargetName, TargetSize,
                                              static_cast<std::uint8_t>(targetType), bytes);
        m_sharedTarget = sharedTargets->Find(*source);
    }
    if (m_sharedTarget) {
        // Another row's target from the same file: its runtime id too, so the tracker holds it once.
        target = *m_sharedTarget;
    } else if (targetType == TargetType::LocalImage) {
        Result<Image> picture = tracking->DecodeImage(bytes);
        if (!picture) {
            log().Error("decode image file data failed");
            co_return;
        }
        ImageTargetParameters parameters;
        parameters.image = std::move(picture).value();
        parameters.name = TargetName;
        parameters.scale = TargetSize;
        Result<ImageTarget> created = tracking->CreateImageTarget(parameters);
        if (!created) {
            log().Error("create image target failed from image target parameters");
            co_return;
        }
        target = std::move(created).value();
    } else {
        Result<ImageTarget> created = tracking->CreateImageTargetFromData(bytes);
        if (!created) {
            log().Error("create image target failed from image target target data");
            co_return;
        }
        target = std::move(created).value();
    }
    // Frees the file buffer before the tracker load; bytes must not be used past this line.
    read.reset();
    // Only a newly built target is added, since a reused one came from the store. Holding the
    // pointer in m_sharedTarget keeps that target alive as long as this controller holds it.
    if (source && !m_sharedTarget) {
        m_sharedTarget = std::make_shared<const ImageTarget>(*target);
        sharedTargets->Keep(*source, m_sharedTarget);
    }

    if (ImageTracker != nullptr) {
        // Called before LoadTarget returns, so `this` is alive.
        ImageTracker->LoadTarget(*this, [this](const ImageTarget* loaded, bool /*success*/) {
            targetImage = loaded != nullptr && !loaded->images.empty() ? loaded->images.front() : nullptr;
        });
    }
}

void ImageTargetController::SetTargetFromCloud(const ImageTarget& cloudTarget) {
    target = cloudTarget;
    // Start tests this type to leave out the file task, so this method has to run before Start.
    targetType = TargetType::Cloud;
    // OnTracking multiplies by TargetSize, so the cloud record's scale has to be carried over.
    TargetSize = cloudTarget.scale;
}

// A cloud target can be found in the frame it was created in, before its set-up ran.
sheetlens::parseData* ImageTargetController::Dispatch() {
    if (parseData == nullptr) {
        parseData = FindObjectOfType<sheetlens::parseData>();
    }
    return parseData;
}

void ImageTargetController::SetChildrenActive(bool active) {
    // A snapshot: switching a child may run hooks that change the child list.
    std::vector<Weak<SceneObject>> children;
    for (const auto& child : gameObject().children()) {
        children.emplace_back(child.get());
    }
    for (const auto& child : children) {
        // A child destroyed by an earlier child's hook reads as null here and is passed over.
        if (SceneObject* object = child.get()) {
            object->SetActive(active);
        }
    }
}

void ImageTargetController::OnFound() {
    const std::string& name = target ? target->name : TargetName;
    log().Info("[Orbitag] OnFound targtet name: {}", name);
    log().Info("DATA PARSING TAKES PLACE HERE");
    log().Info("<color=red>TRACKER RECOGNIZED:</color>{}", gameObject().name());
    sheetlens::parseData* dispatch = Dispatch();
    // A row copy takes precedence: with a Metadata component present, the target's own metadata
    // text is not decoded.
    if (const auto* metadata = GetComponent<Metadata>()) {
        if (dispatch != nullptr) {
            dispatch->parseSpreadsheetMetadata(metadata->fields());
        }
    } else {
        Result<std::string> text = DecodeMetadataText(target ? target->metadata : std::string());
        if (!text) {
            // Nothing is dispatched: the text cannot be a content description.
            log().Error("Metadata of target {} couldn't be decoded: {}", name, text.error());
        } else {
            log().Info("METADATA DECODED: {}", *text);
            if (dispatch != nullptr) {
                dispatch->parseMetadata(*text);
            }
        }
    }
    // OnLost switches off both this object and its children, so both have to be switched on again.
    gameObject().SetActive(true);
    SetChildrenActive(true);
}

void ImageTargetController::OnTracking(const glm::mat4& pose) {
    Transform& own = transform();
    // ApplyPose rewrites the whole local scale on each call, so the flip and the size factor below
    // start afresh and do not build up. With axes of length 1, xFlip set and TargetSize 0.5, the
    // result is (-0.5, 0.5, 0.5).
    ApplyPose(own, pose);
    if (xFlip) {
        own.localScale.x = -own.localScale.x;
    }
    own.localScale *= TargetSize;
}

void ImageTargetController::OnLost() {
    // A camera cut straight to the next marker reports it found before this one lost, in one frame:
    // only the content this target's found dispatched goes with it.
    if (sheetlens::parseData* dispatch = Dispatch()) {
        if (dispatch->ShowsContentOf(gameObject())) {
            dispatch->unloadAll();
        } else {
            const std::string& shown = dispatch->ContentTarget()->name();
            log().Info("Keeping the content of {}: {} was lost after {} was found", shown,
                       gameObject().name(), shown);
        }
    }
    log().Info("[Orbitag] OnLost targtet name: {}", target ? target->name : TargetName);
    gameObject().SetActive(false);
    SetChildrenActive(false);
}

void ImageTargetController::OnDestroy() {
    // Without a tracker LoadTarget was not called from the file task, so there is nothing to
    // unload.
    if (ImageTracker == nullptr) {
        return;
    }
    ImageTracker->UnloadTarget(*this, [this](const ImageTarget* unloaded, bool success) {
        // Gives the log line an empty record to read when the tracker passes null; it must outlive
        // the reference bound to it.
        const ImageTarget none;
        const ImageTarget& which = unloaded != nullptr ? *unloaded : none;
        log().Info("[Orbitag] Targtet name: {} Target runtimeID: {} load status: {}", which.name,
                   which.runtimeId, success ? "True" : "False");
    });
}

}  // namespace sheetlens
