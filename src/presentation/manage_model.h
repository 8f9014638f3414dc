#pragma once

// The 3D asset presenter: shows the model of a marker's asset package under the model root.
//
// getModel starts downloadSingleModelAB, which points the package link at the running platform's
// package, escapes it as a URI, takes the asset name from its last piece, fetches the package through
// the platform's asset-package cache (always version 1, so a link is fetched once), instantiates the
// named asset as the model, places it from dataList.asset and adds the pinch and twist gestures. While
// the row asks for it the model turns towards the AR camera about its vertical axis every frame.
// unloadModel stops the task, which abandons a load in progress, and destroys the model.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/engine.h"
#include "platform/device.h"

namespace sheetlens {

class GestureFrame;
class InternetConnection;
class manageLoaders;
class parseData;
class PopupControl;

class manageModel final : public ComponentOf<manageModel> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::PopupControl* PopupControl = nullptr;
    sheetlens::parseData* parseData = nullptr;
    sheetlens::manageLoaders* manageLoaders = nullptr;
    sheetlens::InternetConnection* InternetConnection = nullptr;

    // ---- Designer settings ----
    // The model root: every model is placed under it.
    SceneObject* CloudImageTarget = nullptr;
    Transform* ARCamera = nullptr;

    // ---- State ----
    std::vector<std::string> showAssetBundleName;
    std::string assetName;
    // The model shown last; reads as none once destroyed.
    Weak<SceneObject> model;
    glm::vec3 originalModelPosition = glm::vec3(0);
    std::string heading = "NO MODEL";
    std::string body = "Model was not downloaded";
    float PosX = 0;
    float PosY = 0;
    float PosZ = 0;
    float OrientationX = 0;
    float OrientationY = 0;
    float OrientationZ = 0;
    float ScaleX = 0;
    float ScaleY = 0;
    float ScaleZ = 0;

    // ---- Operations ----
    // Called by dispatch when the row has an asset package; the work goes on in downloadSingleModelAB.
    void getModel(const std::string& assetBundleName);
    // Stops the task (abandoning a load in progress) and destroys the model; harmless without one.
    void unloadModel();

  protected:
    void Start() override;
    // The look-at step.
    void Update() override;
    void RemapReferences(const CloneMap& map) override;

  private:
    FrameTask downloadSingleModelAB(std::string assetBundleName);
    void AdjustModel();
    // The package could not be fetched: retry panel, error line, indicator off.
    void FailDownload(const std::string& errorText);
    // No model was made from the package: indicator off, and the user is told.
    void ReportNoModel();
    bool HasModel() const;

    std::shared_ptr<GestureFrame> m_gestureFrame;
};

// Which platform's package an asset link must name on a platform: Android and the Windows
// development environment take "android" packages, iOS and the macOS development environment "ios"
// packages; other platforms use links as they are.
enum class AssetPlatformWord : std::uint8_t { Android, Ios, None };
AssetPlatformWord AssetPlatformWordFor(RuntimePlatform platform);
// Every occurrence of the other platform's word in `link` replaced by this platform's word.
std::string WithPlatformWord(std::string link, AssetPlatformWord word);

// `text` escaped as a URI string: every byte that is neither an ASCII letter or digit nor one of the
// reserved and unreserved marks of RFC 3986 becomes %XX (upper-case hex), a '%' already there too.
std::string EscapeUriString(std::string_view text);

// "(x, y, z)" with two decimals each.
std::string VectorText(const glm::vec3& vector);

}  // namespace sheetlens
