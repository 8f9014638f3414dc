/*
 * Shows a message window, switching the triangle loader off as it does so, and keeps a backdrop's
 * visibility in step with the enabled state of the object that carries it; unset references are
 * skipped.
 */
#include "categories/popup_control.h"

#include "content_cache/manage_loaders.h"

namespace sheetlens {

void PopupControl::Start() {
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(false);
    }
}

void PopupControl::PopupTurnOn(const std::string& heading, const std::string& body) {
    if (PopupWindow != nullptr) {
        PopupWindow->SetActive(true);
    }
    if (headingText != nullptr) {
        headingText->text = heading;
    }
    if (bodyText != nullptr) {
        bodyText->text = body;
    }
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleAssetBundleLoader(false);
    }
}

// Only the designer references go through the map; manageLoaders is left out, as Start looks it up
// in the scene.
void PopupControl::RemapReferences(const CloneMap& map) {
    map.Remap(PopupWindow);
    map.Remap(headingText);
    map.Remap(bodyText);
}

void OnEnableDisable::OnEnable() {
    if (SemiTransparentPanel != nullptr) {
        SemiTransparentPanel->SetActive(true);
    }
}

void OnEnableDisable::OnDisable() {
    if (SemiTransparentPanel != nullptr) {
        SemiTransparentPanel->SetActive(false);
    }
}

}  // namespace sheetlens
