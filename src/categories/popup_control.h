#pragma once

// The message window with a heading and a body, which takes the place of a 3D-asset loader that will
// not finish; and the backdrop that follows the panel it sits on.

#include <string>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class manageLoaders;

class PopupControl final : public ComponentOf<PopupControl> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::manageLoaders* manageLoaders = nullptr;

    // ---- Designer settings ----
    SceneObject* PopupWindow = nullptr;
    Label* headingText = nullptr;
    Label* bodyText = nullptr;

    // ---- Operations ----
    // Shows the window with these texts and hides the loaders. Nothing in code hides the window again:
    // that is a binding of the scene (a close button).
    void PopupTurnOn(const std::string& heading, const std::string& body);

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override;
};

// Shows the backdrop while the object that carries this is enabled, hides it while it is not.
class OnEnableDisable final : public ComponentOf<OnEnableDisable> {
  public:
    // ---- Designer settings ----
    SceneObject* SemiTransparentPanel = nullptr;

  protected:
    void OnEnable() override;
    void OnDisable() override;
    void RemapReferences(const CloneMap& map) override { map.Remap(SemiTransparentPanel); }
};

}  // namespace sheetlens
