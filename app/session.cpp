#include "session.h"

#include <string>
#include <utility>

#include "app_scenes.h"
#include "catalog_watch.h"
#include "dispatch_verbs.h"
#include "drawing/scene_drawing.h"
#include "main_scene.h"
#include "platform/files.h"
#include "platform/headless/null_renderer.h"
#include "platform/headless/scripted_tracker.h"
#include "platform/make_platform.h"
#include "script.h"
#include "tracker_verbs.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {

Result<std::unique_ptr<Session>> Session::Create(const nlohmann::json& settings, TrackerChoice tracker,
                                                 DrawingChoice drawing, Window* window) {
    Result<AppSettings> app = ParseAppSettings(settings);
    if (!app) {
        return Error{app.error()};
    }
    std::unique_ptr<Session> session(new Session());
    // Backend errors without a caller (a damaged preference file, a permission request) and the notices
    // of the set-up go to the debug log: kept until it exists, written to it from then on.
    struct BackendLines {
        std::vector<std::string> errors;
        std::vector<std::string> notices;
        Log* log = nullptr;
    };
    auto lines = std::make_shared<BackendLines>();
    PlatformRecipe recipe = app->recipe;
    recipe.use = PlatformUse::Viewer;
    recipe.tracker = tracker;
    recipe.drawing = drawing;
    recipe.window = window;
    // Session frames stand for 1/60 s whatever the wall clock does, so the player waits for its frames.
    recipe.video.lockstep = true;
    recipe.onError = [lines](std::string_view line) {
        if (lines->log != nullptr) {
            lines->log->Error(line);
        } else {
            lines->errors.emplace_back(line);
        }
    };
    recipe.onNotice = [lines](std::string_view line) {
        if (lines->log != nullptr) {
            lines->log->Info(line);
        } else {
            lines->notices.emplace_back(line);
        }
    };
    Result<Platform> platform = MakePlatform(recipe);
    if (!platform) {
        return Error{platform.error()};
    }
    Platform& services = *platform;
    session->m_network = dynamic_cast<SwitchableNetwork*>(services.network.get());
    session->m_scripted = dynamic_cast<ScriptedTracker*>(services.tracker.get());
    ImageTracker* sceneTracker = services.tracker.get();
    if (tracker == TrackerChoice::Camera) {
        session->m_camera = services.camera.get();
    }
    session->m_engine = std::make_unique<Engine>(std::move(platform).value());
    Engine& engine = *session->m_engine;
    engine.log().AddSink(session->m_logged);
    for (const std::string& line : std::exchange(lines->errors, {})) {
        engine.log().Error(line);
    }
    for (const std::string& line : std::exchange(lines->notices, {})) {
        engine.log().Info(line);
    }
    // Until the session ends: the engine's log goes before the backends it owns, which may still call.
    lines->log = &engine.log();
    session->m_detachLog = [lines] { lines->log = nullptr; };
    if (app->randomSeed) {
        engine.random().Seed(*app->randomSeed);
    }
    engine.SetDrawing(std::make_unique<SceneDrawing>());

    SettingsRegistry registry = MainSceneSettings();
    AddShellAndDecorSettings(registry);
    if (Status checked = registry.Check(settings); !checked) {
        return Error{checked.error()};
    }
    AppScenes scenes;
    scenes.main = MainSceneOptions{sceneTracker, app->recipe.tracking.fieldOfView};
    auto applied = std::make_shared<Status>();
    RegisterAppScenes(engine, settings, std::move(scenes), applied);
    // The app starts in the loading scene, which loads the main scene in the background.
    engine.LoadScene(kLoadingSceneName);
    if (!*applied) {
        return Error{applied->error()};
    }
    return session;
}

Session::~Session() {
    if (m_detachLog) {
        m_detachLog();
    }
}

namespace {

void AddNetworkVerb(ScriptRunner& runner, SwitchableNetwork& network) {
    runner.AddVerb("network", [&network](Engine&, const std::string& argument) -> Status {
        if (argument == "on" || argument == "off") {
            network.Force(argument == "on");
            return {};
        }
        return Error{"expected on or off"};
    });
}

// `reload` re-reads the sheets once and waits for that to end; `watch on|off` re-reads them every few
// seconds or stops.
void AddWatchVerbs(ScriptRunner& runner) {
    const auto find = [](Engine& engine) {
        return engine.FindObjectOfType<CatalogWatch>(IncludeInactive::Yes);
    };
    runner.AddVerb("reload", [&runner, find](Engine& engine, const std::string& argument) -> Status {
        if (!argument.empty()) {
            return Error{"reload takes no argument"};
        }
        CatalogWatch* watch = find(engine);
        if (watch == nullptr) {
            return Error{"the scene has no catalog watch"};
        }
        // A re-read that runs already is waited for first, so that this one sees the latest sheets.
        if (!runner.AdvanceUntil([watch] { return !watch->IsReading(); }, kWaitLimitSeconds)) {
            return Error{"the sheets were still being read"};
        }
        watch->ReloadNow();
        return runner.AdvanceUntil([watch] { return !watch->IsReading(); }, kWaitLimitSeconds)
                   ? Status{}
                   : Status{Error{"the sheets were not read within 60 s"}};
    });
    runner.AddVerb("watch", [find](Engine& engine, const std::string& argument) -> Status {
        if (argument != "on" && argument != "off") {
            return Error{"expected on or off"};
        }
        CatalogWatch* watch = find(engine);
        if (watch == nullptr) {
            return Error{"the scene has no catalog watch"};
        }
        watch->watch = argument == "on";
        return {};
    });
}

}  // namespace

void AddRunnerVerbs(ScriptRunner& runner, Session& session) {
    AddNetworkVerb(runner, session.network());
    if (session.scriptedTracker() != nullptr) {
        AddTrackerVerbs(runner, *session.scriptedTracker());
    }
    AddCameraVerb(runner, session.camera());
    AddDispatchVerbs(runner);
    AddWatchVerbs(runner);
    runner.AddVerb("screenshot", [](Engine& engine, const std::string& file) -> Status {
        if (file.empty()) {
            return Error{"expected a file name"};
        }
        Result<Image> pixels = engine.platform().renderer->ReadScreenPixels();
        if (!pixels) {
            return Error{pixels.error()};
        }
        Result<std::vector<std::uint8_t>> png = engine.platform().codec->EncodePng(*pixels);
        if (!png) {
            return Error{png.error()};
        }
        return WriteFileAtomically(file, *png);
    });
}

}  // namespace sheetlens
