/*
 * Turns a package link into one placed model and keeps that model driven by gestures and, if the
 * row asks, turned to the camera. A single frame task carries the load: the link goes through the
 * platform-word and escaping helpers, the package comes from the asset-package cache, and
 * AdjustModel applies the row's transform. The weak `model` handle is shared by the task, the
 * per-frame step and the unloading, with HasModel as the test before it is touched. Start has to
 * run first, since it finds the peers and makes the gesture frame that new models share.
 */
#include "presentation/manage_model.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "catalog/internet_connection.h"
#include "categories/popup_control.h"
#include "content_cache/manage_loaders.h"
#include "platform/asset_packages.h"
#include "platform/storage_layout.h"
#include "presentation/model_view.h"
#include "presentation/parse_data.h"
#include "presentation/progress_poll.h"
#include "presentation/touch_gestures.h"

namespace sheetlens {

namespace {

constexpr int kPackageVersion = 1;
constexpr float kModelStartScale = 0.4F;

// Works in place from left to right and resumes behind the inserted text, so a replacement that
// itself contains `from` is not matched again. `from` must not be empty: an empty pattern is found
// at every position and the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool IsUriMark(char c) {
    constexpr std::string_view kMarks = "/:?#[]@!$&'()*+,;=-._~";
    return kMarks.find(c) != std::string_view::npos;
}

}  // namespace

// The switch lists its platforms without a default, so a compiler that checks enum switches can
// point out a newly added one. Platforms that only break fall through to None below.
AssetPlatformWord AssetPlatformWordFor(RuntimePlatform platform) {
    switch (platform) {
        case RuntimePlatform::Android:
        case RuntimePlatform::WindowsEditor:
            return AssetPlatformWord::Android;
        case RuntimePlatform::IPhonePlayer:
        case RuntimePlatform::OSXEditor:
            return AssetPlatformWord::Ios;
        case RuntimePlatform::LinuxEditor:
        case RuntimePlatform::WindowsPlayer:
        case RuntimePlatform::OSXPlayer:
        case RuntimePlatform::LinuxPlayer:
            break;
    }
    return AssetPlatformWord::None;
}

// Edits and returns its own copy of the link. The match is case-sensitive and covers the whole
// text, not just one path piece: on Android "packs/ios/chair" becomes "packs/android/chair".
std::string WithPlatformWord(std::string link, AssetPlatformWord word) {
    switch (word) {
        case AssetPlatformWord::Android:
            ReplaceAll(link, "ios", "android");
            break;
        case AssetPlatformWord::Ios:
            ReplaceAll(link, "android", "ios");
            break;
        case AssetPlatformWord::None:
            break;
    }
    return link;
}

std::string EscapeUriString(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // The unsigned value matters for bytes above 0x7F, which are negative where char is signed
        // and would be formatted with a minus sign. An "é" in UTF-8 is the bytes C3 A9 and comes
        // out as "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool asciiAlnum =
            (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        if (asciiAlnum || IsUriMark(c)) {
            escaped += c;
        } else {
            escaped += fmt::format("%{:02X}", byte);
        }
    }
    return escaped;
}

std::string VectorText(const glm::vec3& vector) {
    return fmt::format("({:.2f}, {:.2f}, {:.2f})", vector.x, vector.y, vector.z);
}

void manageModel::Start() {
    parseData = FindObjectOfType<sheetlens::parseData>();
    PopupControl = FindObjectOfType<sheetlens::PopupControl>();
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    // One gesture frame serves Update, which polls it, and the pinch and twist components of each
    // model created later, so they all work from the same poll.
    m_gestureFrame = std::make_shared<GestureFrame>();
}

void manageModel::getModel(const std::string& assetBundleName) {
    // The task takes its own copy of the string, because it goes on over later frames when the
    // caller's string may be gone.
    StartTask(downloadSingleModelAB(assetBundleName));
}

void manageModel::unloadModel() {
    // Tasks stop before the model is destroyed, so a load that is still running cannot create a
    // new model afterwards.
    StopAllTasks();
    if (HasModel()) {
        engine().Destroy(*model);
    }
}

void manageModel::Update() {
    // Polled every frame, model or not, so a gesture made while nothing was shown never reaches a model.
    if (m_gestureFrame) {
        m_gestureFrame->For(platform().gestures.get(), time().frameCount);
    }
    if (!HasModel() || ARCamera == nullptr || parseData == nullptr ||
        !parseData->dataList.asset.AssetLookAt) {
        return;
    }
    Transform& turned = model->transform();
    // LookAt also tilts the model when the camera is higher or lower, and the next step sets local
    // x and z back to zero. A model that looks at the camera therefore does not keep the row's x
    // and z angles.
    turned.LookAt(ARCamera->position());
    // Only the turn about the model root's vertical axis is kept.
    turned.SetLocalEulerAngles(glm::vec3(0, turned.localEulerAngles().y, 0));
}

void manageModel::RemapReferences(const CloneMap& map) {
    map.Remap(CloudImageTarget);
    map.Remap(ARCamera);
}

bool manageModel::HasModel() const {
    // The pending test covers the time between a Destroy call and the actual removal, when the
    // handle can still be set; without it the object could be used or destroyed again.
    return model && !model->destroyPending();
}

FrameTask manageModel::downloadSingleModelAB(std::string assetBundleName) {
    // The previous model goes before any step that can fail, so a refused link or failed download
    // never leaves the old marker's model on show.
    if (HasModel()) {
        engine().Destroy(*model);
    }

    // Without a device service the platform counts as LinuxPlayer, which maps to None, so the link
    // keeps its own platform word.
    const AssetPlatformWord word = AssetPlatformWordFor(
        platform().device != nullptr ? platform().device->CurrentPlatform() : RuntimePlatform::LinuxPlayer);
    assetBundleName = WithPlatformWord(std::move(assetBundleName), word);
    if (word == AssetPlatformWord::Android) {
        log().Info("ANDROID platform to AB determined");
    } else if (word == AssetPlatformWord::Ios) {
        log().Info("iOS platform to AB determined");
    }
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(true);
    }

    assetBundleName = EscapeUriString(assetBundleName);
    // The split runs on the escaped link, so the asset is looked up by its escaped spelling: a
    // last piece "my chair" gives the name "my%20chair".
    showAssetBundleName = SplitAtSlashes(assetBundleName);
    assetName = showAssetBundleName.back();
    log().Info("AssetName: " + assetName);

    // Links come from the sheet: only remote packages are fetched.
    if (!IsRemoteContentUrl(assetBundleName)) {
        log().Error("Asset package link refused, only http and https are fetched: {}", assetBundleName);
        FailDownload("link refused");
        co_return;
    }
    AssetPackageCache* cache = platform().assetPackages.get();
    if (cache == nullptr) {
        FailDownload("no asset-package cache");
        co_return;
    }
    // Waits one frame at a time, which leaves the engine running and lets unloadModel stop the
    // task here.
    while (!cache->IsReady()) {
        co_await NextFrame();
    }

    // Released when the task ends in any way, a stop included.
    std::unique_ptr<AssetPackageLoad> load = cache->LoadFromCacheOrDownload(assetBundleName, kPackageVersion);
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(true);
    }
    // The lambdas below hold this reference across frames. It stays valid because `load` lives in
    // the task's own frame until it is reset near the end.
    AssetPackageLoad& running = *load;
    co_await PollProgress([&running] { return running.Progress(); },
                          [this](float progress) {
                              if (manageLoaders != nullptr) {
                                  manageLoaders->AssetBundleLoadingProgress(progress);
                              }
                          });
    // The error state and the package are read only once the load reports that it is done,
    // whatever the progress polling ended with.
    co_await WaitUntil([&running] { return running.IsDone(); });

    if (load->Failed()) {
        FailDownload(load->ErrorText());
        co_return;
    }

    const std::shared_ptr<AssetPackage> package = load->Package();
    // Stays null when there is no package, when the asset fails to load or when the result itself
    // is null; all three cases end in ReportNoModel.
    std::shared_ptr<const Asset> asset;
    if (package) {
        auto loaded = package->LoadAsset(assetName);
        if (loaded) {
            asset = std::move(*loaded);
        } else {
            log().Error("Asset \"{}\" could not be loaded: {}", assetName, loaded.error());
        }
    }
    if (!asset) {
        if (package) {
            package->Unload();
        }
        ReportNoModel();
        co_return;
    }
    AssetInstance instance = Instantiate(asset);
    SceneObject& created = CreateModel(engine(), instance.asset, instance.name, CloudImageTarget);
    // From this assignment on, Update and unloadModel can see the new model.
    model = &created;
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(false);
    }

    Transform& placed = created.transform();
    // A fallback scale: it remains in force only when AdjustModel finds a zero component in the
    // row's scale and returns early.
    placed.localScale = glm::vec3(kModelStartScale);
    std::string name = created.name();
    ReplaceAll(name, "(Clone)", "");
    created.SetName(std::move(name));
    placed.localPosition = originalModelPosition;
    AdjustModel();

    created.AddComponent<PinchToScale>().gestureFrame = m_gestureFrame;
    auto& twist = created.AddComponent<TwistToRotate>();
    twist.gestureFrame = m_gestureFrame;
    twist.rotationAxis = glm::vec3(0, -1, 0);

    package->Unload();
    load.reset();
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(false);
        manageLoaders->CheckLinkButtonStatus();
    }
}

// Needs a live model, as it dereferences the handle without a test. Without parse data the working
// copies keep their earlier values, and those are applied.
void manageModel::AdjustModel() {
    if (parseData != nullptr) {
        const content::AssetTransform& row = parseData->dataList.asset.transform;
        PosX = row.position.x;
        PosY = row.position.y;
        PosZ = row.position.z;
        OrientationX = row.roatiotion.x;
        OrientationY = row.roatiotion.y;
        OrientationZ = row.roatiotion.z;
        ScaleX = row.scale.x;
        ScaleY = row.scale.y;
        ScaleZ = row.scale.z;
    }
    Transform& placed = model->transform();
    placed.localPosition = glm::vec3(PosX, PosY, PosZ);
    placed.SetLocalEulerAngles(glm::vec3(OrientationX, OrientationY, OrientationZ));
    // A single zero would flatten the model, so the scale is taken whole or not at all: (1, 0, 1)
    // leaves the model at 0.4 on each axis, with its position and rotation already set.
    if (ScaleX == 0 || ScaleY == 0 || ScaleZ == 0) {
        log().Info("Issue with Scale size: " + VectorText(placed.localScale));
        return;
    }
    placed.localScale = glm::vec3(ScaleX, ScaleY, ScaleZ);
}

void manageModel::FailDownload(const std::string& errorText) {
    if (InternetConnection != nullptr && InternetConnection->RepeatDownload != nullptr) {
        InternetConnection->RepeatDownload->SetActive(true);
    }
    log().Error("WWW download had an error/ check internet connection" + errorText);
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(false);
    }
}

// Differs from FailDownload in that the retry panel stays untouched: the package load did not
// report a failure, so the user gets the `heading` and `body` message instead.
void manageModel::ReportNoModel() {
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(false);
    }
    if (PopupControl != nullptr) {
        PopupControl->PopupTurnOn(heading, body);
    }
}

}  // namespace sheetlens
