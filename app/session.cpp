#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "app_scenes.h"
#include "catalog_watch.h"
#include "command_line.h"
#include "dispatch_verbs.h"
#include "drawing/scene_drawing.h"
#include "exit_codes.h"
#include "main_scene.h"
#include "platform/files.h"
#include "platform/headless/null_renderer.h"
#include "platform/headless/scripted_tracker.h"
#include "platform/make_platform.h"
#include "sample_server.h"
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

namespace {

constexpr std::string_view kUsage =
    R"(usage: sheetlens run --headless --settings FILE --script FILE [--log FILE]
  Runs the main scene without a window at 60 frames per second, playing a scenario script, one step
  a line ("#" starts a comment line); the run starts in the loading scene and frames are drawn off
  screen (app.screen, default 720x1280). Steps:
    frames N, seconds S          advance that many frames, or that much frame time
    network on|off               the network as the app sees it
    click NAME                   click the button of the active object NAME
    call COMPONENT.OPERATION     run a public operation bound to a button of the scene
    expect-log TEXT, expect-no-log TEXT
                                 a line logged so far contains TEXT, or none does
    expect-active NAME, expect-inactive NAME, expect-scene NAME
    wait-active NAME, wait-log TEXT, wait-scene NAME
                                 advance until true, at most 60 s of frame time
    tracker found|tracking|lost NAME
                                 the scripted camera sees the marker of the target NAME (found
                                 waits up to 60 s for that target to be loaded), keeps seeing it,
                                 or loses it
    camera FILE [N]              play a video file through the real tracking engine instead,
                                 one video frame per app frame: the next N frames, or to the end
    screenshot FILE              write the last drawn frame as PNG
    dispatch-json TEXT           show the JSON content description TEXT, as a cloud target would
    dispatch-row NAME            show the row of the generated target NAME (its picture's file
                                 name), as its recognition would; waits up to 60 s for the target
    expect-texture NAME          the picture or video plane NAME shows a picture
    reload                       read both sheets again now, as the live preview does, and wait for
                                 it: a changed sheet is checked (the findings go to the strip at the
                                 top, WatchFindings) and reloaded in place
    watch on|off                 read the sheets again every few seconds (CatalogWatch.intervalSeconds)
  The log file holds every debug log entry as "I " or "E " and its text.
)";

}  // namespace

const Command kRunCommand{"run", "Runs the main scene without a window, playing a scenario script", kUsage,
                          &RunHeadless};

int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool headless = false;
    std::string settingsPath;
    std::string scriptPath;
    std::string logPath;
    CommandLine commandLine(kRunCommand);
    commandLine.parser().add_flag("--headless", headless);
    commandLine.parser().add_option("--settings", settingsPath);
    commandLine.parser().add_option("--script", scriptPath);
    commandLine.parser().add_option("--log", logPath);
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    if (!headless) {
        return commandLine.Usage(
            err, "runs are headless (--headless); 'sheetlens view' opens the viewer in a window");
    }
    if (scriptPath.empty()) {
        return commandLine.Usage(err, "--script FILE is required");
    }
    const std::optional<nlohmann::json> settings = ReadCommandSettings(settingsPath, err);
    if (!settings) {
        return kExitFailure;
    }
    Result<std::string> script = ReadTextFile(scriptPath);
    if (!script) {
        err << "sheetlens run: " << script.error() << '\n';
        return kExitFailure;
    }
    Result<std::vector<ScriptStep>> steps = ParseScript(*script);
    if (!steps) {
        err << "sheetlens run: " << steps.error() << '\n';
        return kExitFailure;
    }

    // The log file comes first so that it also holds what the scene logs while it is built.
    std::shared_ptr<ScriptLogFileSink> logFile;
    if (!logPath.empty()) {
        logFile = std::make_shared<ScriptLogFileSink>(logPath);
        if (!logFile->ok()) {
            err << "sheetlens run: cannot write " << logPath << '\n';
            return kExitFailure;
        }
    }
    // A script that plays camera files needs the real engine; otherwise the tracker is scripted.
    const bool camera =
        std::any_of(steps->begin(), steps->end(), [](const ScriptStep& s) { return s.verb == "camera"; });
    Result<std::unique_ptr<Session>> created = Session::Create(
        *settings, camera ? TrackerChoice::Camera : TrackerChoice::Scripted, DrawingChoice::Offscreen);
    if (!created) {
        err << created.error() << '\n';
        return kExitFailure;
    }
    Session& v = **created;
    if (logFile) {
        for (const LogLine& line : v.logged()->Lines()) {
            logFile->Write(line);
        }
        v.engine().log().AddSink(logFile);
    }
    ScriptRunner runner(v.engine(), v.logged());
    AddMainSceneOperations(runner);
    AddRunnerVerbs(runner, v);
    runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
    if (Status status = runner.Run(*steps); !status) {
        err << "sheetlens run: " << status.error() << '\n';
        return kExitFailure;
    }
    out << "script passed: " << steps->size() << " steps, " << v.engine().time().frameCount << " frames\n";
    return kExitOk;
}

}  // namespace sheetlens
