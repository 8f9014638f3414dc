#pragma once

// Buttons that switch scenes. Nothing waits for the load; the new scene replaces this one once ready.

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class SceneLoader final : public ComponentOf<SceneLoader> {
  public:
    // ---- Designer settings ----
    std::string SceneName;

    // Bound to a button.
    void OnClick();
};

class LoadScene final : public ComponentOf<LoadScene> {
  public:
    // ---- Designer settings ----
    std::string scene;

    // Bound to a button.
    void Load();
};

}  // namespace sheetlens
