#pragma once

// The loading indicators: busy indicator, content progress bar, asset-package bar, cache panel with the
// preloading bar, and the link button. State switches only; the presenters and the walk call in.

#include <string>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class manageMusic;
class parseData;

class manageLoaders final : public ComponentOf<manageLoaders> {
  public:
    // ---- Designer settings ----
    SceneObject* TriangleLoader = nullptr;
    SceneObject* AssetBundleLoader = nullptr;
    ProgressBar* AssetBundleSlider = nullptr;
    ProgressBar* ContentSlider = nullptr;
    ProgressBar* CacheSlider = nullptr;
    Label* LoadPercentageText = nullptr;
    Label* CachePercentageText = nullptr;
    SceneObject* CachePanel = nullptr;
    SceneObject* LinkButton = nullptr;
    // Shown while the marker in view plays sound and shows nothing else, so that a marker with only
    // audio does not look as if nothing was recognised.
    SceneObject* AudioOnlySign = nullptr;

    // ---- Peers, found at set-up ----
    sheetlens::parseData* parseData = nullptr;
    sheetlens::manageMusic* manageMusic = nullptr;

    // ---- Operations ----
    void LoadingCache(float progress);
    void ContentProgress(float progress);
    void TurnOnTriangleLoader(bool status);
    void TurnOnTriangleAssetBundleLoader(bool status);
    void AssetBundleLoadingProgress(float progress);
    void CheckLinkButtonStatus();
    void UnloadLinkButton();

    // p times 100 cut towards zero, then "%": 0.257 gives "25%".
    static std::string PercentageText(float progress);

  protected:
    void Start() override;
    // Keeps the audio-only sign in step with what plays.
    void Update() override;
    void RemapReferences(const CloneMap& map) override { map.Remap(AudioOnlySign); }
};

}  // namespace sheetlens
