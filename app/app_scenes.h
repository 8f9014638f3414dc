#pragma once

// The app's scenes and how they are registered: the loading scene it starts in, the main scene it
// loads, and the decor scene reachable from the category list (with a way back).

#include <functional>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "main_scene.h"
#include "settings.h"

namespace sheetlens {

inline constexpr const char* kLoadingSceneName = "Loading";
inline constexpr const char* kDecorSceneName = "Decor";

void BuildLoadingScene(Engine& engine);
void BuildDecorScene(Engine& engine);

// The designer settings of the loading and decor scenes a settings file may override.
void AddShellAndDecorSettings(SettingsRegistry& registry);

// The work the main scene does at start that its load can do before: reading the local copies of the
// two tables from the data directory.
std::vector<SceneLoadStep> MainSceneLoadSteps();

struct AppScenes {
    MainSceneOptions main;
};

// Registers the three scenes with the settings file applied to each build; the first settings error
// is logged and kept in `*error`.
void RegisterAppScenes(Engine& engine, const nlohmann::json& settings, AppScenes scenes,
                       std::shared_ptr<Status> error);

}  // namespace sheetlens
