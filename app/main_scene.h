#pragma once

// The main scene, assembled in code from the components with their designer settings. Designer objects
// carry stable names (panels by their field names, buttons such as DownloadButton or RetryButton) so
// that scripts and tests can address them.

#include <string>

#include "engine/engine.h"
#include "settings.h"

namespace sheetlens {

class ImageTracker;
class ScriptRunner;

inline constexpr const char* kMainSceneName = "DAVuvad";

struct MainSceneOptions {
    // The tracker generated targets register with; none: targets are built but never tracked.
    ImageTracker* tracker = nullptr;
    // The tracking engine's horizontal field of view, which the AR camera's projection shares.
    float fieldOfView = 60;
};

// Builds the main scene into `engine` (call inside a scene build or through Engine::LoadScene).
void BuildMainScene(Engine& engine, const MainSceneOptions& options);

// The designer settings a settings file may override, by component class name.
SettingsRegistry MainSceneSettings();

// The public operations the scene binds to buttons, as `call COMPONENT.OPERATION` script steps.
void AddMainSceneOperations(ScriptRunner& runner);

}  // namespace sheetlens
