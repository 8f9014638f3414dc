/*
 * Builds an engine with the main scene from JSON settings and runs it without a window.
 * Viewer::Create picks the tracking services while the platform is still its own, moves the
 * platform into the engine, then loads the scene with the settings applied inside the build.
 * RunHeadless plays a script file on such a viewer, and RunDemo plays a fixed list of short
 * scripts against a sample server it starts itself. Both let a ScriptRunner drive the frames and
 * return a usage code for bad arguments or a failure code for everything that goes wrong later.
 */
#include "viewer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <ostream>
#include <sstream>

#include "camera_feed.h"
#include "commands.h"
#include "platform/desktop/tracking/opencv_cloud_recognition.h"
#include "platform/desktop/tracking/opencv_image_tracker.h"
#include "platform/desktop/tracking/opencv_image_tracking_engine.h"
#include "platform/desktop/tracking/target_database.h"
#include "sample_server.h"
#include "tracking/image_target_controller.h"
#include "main_scene.h"
#include "platform/sim/scripted_tracker.h"
#include "script.h"
#include "tracker_verbs.h"

namespace sheetlens {

// The order of the steps matters: services are replaced before the platform moves into the engine,
// the log sink joins before the scene loads, and the camera feed is connected once the scene
// exists. Every error returns early, and the half-built viewer is then destroyed with its
// unique_ptr.
Result<std::unique_ptr<Viewer>> Viewer::Create(const nlohmann::json& settings, TrackerKind tracker) {
    Result<AppSettings> app = ParseAppSettings(settings);
    if (!app) {
        return Error{app.error()};
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Viewer> viewer(new Viewer());
    // Backend errors without a caller (a damaged preference file) go to the debug log once it exists.
    auto early = std::make_shared<std::vector<std::string>>();
    // The callback shares ownership of the list, so it stays valid however long the platform keeps
    // it. Each line is copied into a string because a string_view does not own its text.
    Result<AppPlatform> platform = MakeAppPlatform(*app, [early](std::string_view line) { early->emplace_back(line); });
    if (!platform) {
        return Error{platform.error()};
    }
    viewer->m_network = platform->network;
    Platform& services = platform->platform;
    // Each kind replaces the services it needs; with a kind that matches neither branch they stay
    // as MakeAppPlatform made them.
    if (tracker == TrackerKind::Scripted) {
        // Headless scenarios say what the camera sees; the targets themselves are built as usual.
        services.tracking = std::make_unique<SimImageTrackingEngine>(*services.codec);
        auto scripted = std::make_unique<ScriptedTracker>();
        // The bare pointer is taken before ownership moves into the services, where only the base
        // type is left.
        viewer->m_scripted = scripted.get();
        services.tracker = std::move(scripted);
        // Built last because it refers to the tracking engine and the tracker set above. It refers
        // to the objects themselves, so moving the platform later does not disturb it.
        services.cloudRecognition = std::make_unique<SimCloudRecognition>(*services.tracking, *services.tracker);
    }
    // Both stay null unless the real engine is used, and cloud stays null as well when no target
    // database is set.
    OpenCvImageTracker* cameraTracker = nullptr;
    OpenCvCloudRecognition* cloud = nullptr;
    if (tracker == TrackerKind::Camera) {
        OpenCvTrackingSettings tracking;
        tracking.horizontalFovDegrees = app->fieldOfView;
        tracking.maxSimultaneousTargets = app->maxTrackedTargets;
        services.tracking = std::make_unique<OpenCvImageTrackingEngine>();
        auto real = std::make_unique<OpenCvImageTracker>(tracking);
        cameraTracker = real.get();
        services.tracker = std::move(real);
        // An empty path keeps the platform's own cloud recognition. A path that cannot be opened
        // fails the whole creation instead of falling back to it.
        if (!app->targetDatabase.empty()) {
            auto database = TargetDatabase::Open(app->targetDatabase, *services.files, *services.downloads);
            if (!database) {
                return Error{"settings: app.targetDatabase: " + database.error()};
            }
            // Cloud targets come from the same engine as the marker targets, so runtime ids never clash.
            auto recognition = std::make_unique<OpenCvCloudRecognition>(*services.tracker, *services.tracking,
                                                                        std::move(database).value());
            cloud = recognition.get();
            services.cloudRecognition = std::move(recognition);
        }
    }
    // Read before the platform is moved into the engine on the way down; after that move, services
    // refers to an emptied object.
    ImageTracker* sceneTracker = services.tracker.get();
    const bool cameraFeed = tracker == TrackerKind::Camera;
    viewer->m_engine = std::make_unique<Engine>(std::move(platform->platform));
    Engine& engine = *viewer->m_engine;
    // Joined before the scene loads, so logged() also holds what the build logs. The early backend
    // errors come first, ahead of anything from the scene.
    engine.log().AddSink(viewer->m_logged);
    for (const std::string& line : *early) {
        engine.log().Error(line);
    }

    // The scene builder has no return value, so its outcome comes back through this shared status.
    // It starts as success and is shared because the builder stays registered with the engine
    // after Create has returned; for the same reason the builder holds its own copies of the
    // registry and the settings.
    auto applied = std::make_shared<Status>();
    engine.RegisterScene(kMainSceneName,
                         [registry = MainSceneSettings(), settings, applied, sceneTracker, cameraFeed](Engine& e) {
                             BuildMainScene(e, MainSceneOptions{sceneTracker, cameraFeed});
                             // Inside the build: components wake with the deployer's settings in place.
                             *applied = registry.Apply(settings, e);
                             if (!*applied) {
                                 e.log().Error(applied->error());
                             }
                         });
    engine.LoadScene(kMainSceneName);
    // Relies on LoadScene having run the builder before it returns; a build put off to a later
    // frame would still read as success here.
    if (!*applied) {
        return Error{applied->error()};
    }
    if (auto* feed = engine.FindObjectOfType<CameraFeed>()) {
        viewer->m_feed = feed;
        Log& log = engine.log();
        // cameraTracker is used without a check, so a scene may contain a CameraFeed only when the
        // kind is Camera. The captured pointers and the log belong to the engine, which must
        // outlive the last frame.
        feed->onFrame = [cameraTracker, cloud, &log](const CameraFrame& frame) {
            cameraTracker->SetFrame(frame);
            if (cloud != nullptr) {
                cloud->SetFrame(frame);
                // Recognition errors have no caller to return to, so they are collected after each
                // frame and written to the log.
                for (const std::string& error : cloud->TakeErrors()) {
                    log.Error(error);
                }
            }
        };
    }
    return viewer;
}

namespace {

// Headless frames stand for 1/60 s each but run much faster; this much wall-clock time per frame lets
// transfers keep up with the scene without making a 10-second scenario last 10 seconds.
constexpr std::chrono::microseconds kHeadlessFramePacing{1000};

// Binary mode leaves line endings as they are. For an empty file the copy marks the stream as
// failed, but str() still gives an empty string, so the result is an empty text and not an error.
Result<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read " + path};
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The verb keeps a reference to the network, so the network must outlive the runner. Any argument
// other than on or off, including an empty one, returns an error from the step.
void AddNetworkVerb(ScriptRunner& runner, SwitchableNetwork& network) {
    runner.AddVerb("network", [&network](Engine&, const std::string& argument) -> Status {
        if (argument == "on" || argument == "off") {
            network.Force(argument == "on");
            return {};
        }
        return Error{"expected on or off"};
    });
}

}  // namespace

// Everything cheap is checked before the scene is built: arguments, settings, script syntax and
// the log path. A typing error in the script therefore ends the run before an engine exists.
int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool headless = false;
    std::string settingsPath;
    std::string scriptPath;
    std::string logPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A value option at the very end has no value to take and is reported as unexpected.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--settings" && hasValue) {
            settingsPath = args[++i];
        } else if (arg == "--script" && hasValue) {
            scriptPath = args[++i];
        } else if (arg == "--log" && hasValue) {
            logPath = args[++i];
        } else {
            err << "sheetlens run: unexpected argument '" << arg << "'\n";
            return kExitUsage;
        }
    }
    if (!headless) {
        err << "sheetlens run: only --headless runs are available in this build\n";
        return kExitUsage;
    }
    if (scriptPath.empty()) {
        err << "sheetlens run: --script FILE is required\n";
        return kExitUsage;
    }
    // Without a settings file the viewer gets an empty object, not null.
    nlohmann::json settings = nlohmann::json::object();
    if (!settingsPath.empty()) {
        Result<nlohmann::json> read = ReadSettingsFile(settingsPath);
        if (!read) {
            err << read.error() << '\n';
            return kExitFailure;
        }
        settings = std::move(read).value();
    }
    Result<std::string> script = ReadWholeFile(scriptPath);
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
    const bool camera = std::any_of(steps->begin(), steps->end(), [](const ScriptStep& s) { return s.verb == "camera"; });
    // One camera step anywhere in the script switches the whole run to the real engine, even for
    // the steps before it.
    Result<std::unique_ptr<Viewer>> viewer = Viewer::Create(settings, camera ? TrackerKind::Camera : TrackerKind::Scripted);
    if (!viewer) {
        err << viewer.error() << '\n';
        return kExitFailure;
    }
    Viewer& v = **viewer;
    if (logFile) {
        // The sink joins the engine's log only now, so the lines collected during the build are
        // copied first, in order.
        for (const LogLine& line : v.logged()->Lines()) {
            logFile->Write(line);
        }
        v.engine().log().AddSink(logFile);
    }
    ScriptRunner runner(v.engine(), v.logged());
    AddMainSceneOperations(runner);
    AddNetworkVerb(runner, v.network());
    // With the real engine there is no scripted tracker, and the tracker verb is not added.
    if (v.scriptedTracker() != nullptr) {
        AddTrackerVerbs(runner, *v.scriptedTracker());
    }
    AddCameraVerb(runner, v.cameraFeed());
    // At 1 ms a frame, a 10-second scenario of 600 frames sleeps for about 0.6 seconds in total.
    runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
    if (Status status = runner.Run(*steps); !status) {
        err << "sheetlens run: " << status.error() << '\n';
        return kExitFailure;
    }
    out << "script passed: " << steps->size() << " steps, " << v.engine().time().frameCount << " frames\n";
    return kExitOk;
}

namespace {

// mkdtemp replaces the six X characters in place, so it needs a writable string that ends in them,
// and pattern then holds the real path. On failure the result is empty.
std::string MakeTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sheetlens-demo-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace

int RunDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string samples = SHEETLENS_SAMPLES_DIR;
    std::string data;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--samples" && i + 1 < args.size()) {
            samples = args[++i];
        } else if (args[i] == "--data" && i + 1 < args.size()) {
            data = args[++i];
        } else {
            err << "sheetlens demo: unexpected argument '" << args[i] << "'\n";
            return kExitUsage;
        }
    }
    // Runs only when --data was not given, so a directory named by the user is used as it is.
    if (data.empty()) {
        data = MakeTempDirectory();
    }
    // Started before the settings are written because they need its base URL, and declared before
    // the viewer so that it outlives the scene that downloads from it.
    Result<std::unique_ptr<SampleServer>> server = SampleServer::Start(samples);
    if (!server) {
        err << "sheetlens demo: " << server.error() << '\n';
        return kExitFailure;
    }
    out << "Serving " << samples << " at " << (*server)->baseUrl() << "\n";
    out << "Data directory: " << data << "\n";

    // Both tables come from the same spreadsheet key and differ only in the sheet name.
    const nlohmann::json settings = {
        {"GetSpreadsheetData",
         {{"SpreadsheetService", (*server)->baseUrl()},
          {"Marker_SpreadsheetKey", "sample"},
          {"Marker_SheetName", "Markers"},
          {"Category_SpreadsheetKey", "sample"},
          {"Category_SheetName", "Categories"}}},
        {"DownloadContent", {{"debug", true}}},
        {"app", {{"dataDirectory", data}, {"network", "on"}}},
    };
    Result<std::unique_ptr<Viewer>> viewer = Viewer::Create(settings);
    if (!viewer) {
        err << "sheetlens demo: " << viewer.error() << '\n';
        return kExitFailure;
    }
    Viewer& v = **viewer;
    ScriptRunner runner(v.engine(), v.logged());
    runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });

    struct DemoStep {
        const char* what;
        const char* script;
    };
    // The entries share one runner and one engine, so each starts from the state the previous one
    // left: the download button can be clicked only after the category was opened. No verbs are
    // added to this runner, so the scripts can use only those it has from the start.
    const DemoStep road[] = {
        {"Start: download the marker table, then the category table", "wait-log Categories Amount: "},
        {"The category list is built item by item", "wait-active 2\nframes 2"},
        {"Open the first category: its download offer appears", "click 1\nexpect-active DownloadPanel"},
        {"Download: the walk fetches the category's marker pictures and generates their targets",
         "click DownloadButton\nwait-active StartPanel"},
        {"The walk has ended: the start offer is shown and the cache panel is gone", "expect-inactive CachePanel"},
    };
    for (const DemoStep& step : road) {
        out << "==> " << step.what << "\n";
        // The parse result is used directly, so every script in the table has to be valid.
        Result<std::vector<ScriptStep>> steps = ParseScript(step.script);
        if (Status status = runner.Run(*steps); !status) {
            err << "sheetlens demo: " << status.error() << "\n";
            // The demo has no log file, so a failed step prints the collected log lines to show
            // what led up to it.
            for (const std::string& line : v.logged()->Texts()) {
                err << "  | " << line << "\n";
            }
            return kExitFailure;
        }
    }

    out << "\nIn the cache (" << data << "):\n";
    std::vector<std::filesystem::directory_entry> files;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        // Subdirectories are neither listed nor entered.
        if (entry.is_regular_file()) {
            files.push_back(entry);
        }
    }
    // A directory iterator gives its entries in no fixed order; sorting by path makes the output
    // the same from run to run.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& entry : files) {
        out << "  " << entry.path().filename().string() << "  " << entry.file_size() << " bytes\n";
    }
    // Targets on inactive objects are included, so the count does not depend on which of them are
    // switched on at the moment.
    const auto targets = v.engine().FindObjectsOfType<ImageTargetController>(IncludeInactive::Yes);
    out << "Generated image targets: " << targets.size() << "\n";
    for (const ImageTargetController* target : targets) {
        out << "  " << target->gameObject().name() << " <- " << target->TargetPath << "\n";
    }
    out << "Frames: " << v.engine().time().frameCount << ", debug log lines: " << v.logged()->Lines().size()
        << "\n";
    return kExitOk;
}

}  // namespace sheetlens
