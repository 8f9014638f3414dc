/*
 * Switches the loading indicators and writes their progress as bar values and percentage text.
 * Callers push progress in as a fraction, and the helpers below skip any widget that is null. The
 * content bar, its label and the triangle are shared by the plain and the asset-bundle loader, so
 * the last call decides their state. Only the audio-only sign is polled, once per frame, from the
 * two peers found in Start.
 */
#include "content_cache/manage_loaders.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "presentation/audio_source_component.h"
#include "presentation/manage_music.h"
#include "presentation/parse_data.h"

namespace sheetlens {

namespace {

// Widgets are designer settings; a scene that leaves one out loses that display, not the app.
void Show(SceneObject* object, bool shown) {
    if (object != nullptr) {
        object->SetActive(shown);
    }
}

void SetBar(ProgressBar* bar, float value) {
    if (bar != nullptr) {
        bar->SetValue(value);
    }
}

void SetText(Label* label, std::string text) {
    if (label != nullptr) {
        label->text = std::move(text);
    }
}

void ShowBarObject(ProgressBar* bar, bool shown) {
    if (bar != nullptr) {
        bar->gameObject().SetActive(shown);
    }
}

}  // namespace

std::string manageLoaders::PercentageText(float progress) {
    // Nothing is clamped to 0..100: 1.5 gives "150%" and -0.5 gives "-50%". As a float the int
    // limit rounds up to 2147483648, one more than an int holds, so the test below needs >= rather
    // than >.
    const float percent = progress * 100.0F;
    // Out-of-range values only come from a faulty caller; they must not make the cast undefined.
    if (!std::isfinite(percent) ||
        std::fabs(percent) >= static_cast<float>(std::numeric_limits<int>::max())) {
        return "0%";
    }
    return fmt::format("{}%", static_cast<int>(percent));
}

void manageLoaders::Start() {
    parseData = FindObjectOfType<sheetlens::parseData>();
    manageMusic = FindObjectOfType<sheetlens::manageMusic>();
    Show(CachePanel, false);
}

void manageLoaders::Update() {
    if (AudioOnlySign == nullptr) {
        return;
    }
    // Stays false when a peer or its audio source is absent, which hides the sign.
    bool audioOnly = false;
    if (parseData != nullptr && manageMusic != nullptr && manageMusic->source != nullptr) {
        const ContentMetadata& shown = parseData->dataList;
        audioOnly = manageMusic->source->isPlaying() && shown.image.url.empty() && shown.video.url.empty() &&
                    shown.asset.url.empty();
    }
    if (AudioOnlySign->activeSelf() != audioOnly) {
        AudioOnlySign->SetActive(audioOnly);
    }
}

void manageLoaders::LoadingCache(float progress) {
    SetBar(CacheSlider, progress);
    SetText(CachePercentageText, PercentageText(progress));
}

void manageLoaders::ContentProgress(float progress) {
    SetBar(ContentSlider, progress);
    SetText(LoadPercentageText, PercentageText(progress));
}

void manageLoaders::TurnOnTriangleLoader(bool status) {
    Show(TriangleLoader, status);
    ShowBarObject(ContentSlider, status);
    // Switching off also rewinds, so the next load doesn't open on the last one's progress.
    if (!status) {
        SetBar(ContentSlider, 0);
        SetText(LoadPercentageText, "0%");
    }
}

// Switching off through TurnOnTriangleLoader instead would leave AssetBundleLoader showing and its
// slider unreset.
void manageLoaders::TurnOnTriangleAssetBundleLoader(bool status) {
    Show(TriangleLoader, status);
    Show(AssetBundleLoader, status);
    ShowBarObject(ContentSlider, status);
    if (!status) {
        SetBar(AssetBundleSlider, 0);
        SetBar(ContentSlider, 0);
        SetText(LoadPercentageText, "0%");
    }
}

void manageLoaders::AssetBundleLoadingProgress(float progress) {
    SetBar(AssetBundleSlider, progress);
    SetBar(ContentSlider, progress);
    SetText(LoadPercentageText, PercentageText(progress));
}

void manageLoaders::CheckLinkButtonStatus() {
    // An absent link hides the button even offline; reachability matters only for showing it.
    if (parseData == nullptr || parseData->dataList.link.empty()) {
        Show(LinkButton, false);
        return;
    }
    // Offline the button keeps its state: a link shown before the network went stays offered.
    if (platform().network->IsReachable()) {
        Show(LinkButton, true);
    }
}

void manageLoaders::UnloadLinkButton() {
    Show(LinkButton, false);
}

}  // namespace sheetlens
