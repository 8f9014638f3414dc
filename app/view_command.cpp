/*
 * Runs the viewer in a desktop window, either until the window is closed or for as long as a
 * script plays. RunView merges the settings file, the options and the demo server's settings,
 * opens the window, creates the session on it, attaches the log and the camera, and then enters
 * the scripted or the interactive loop. Both loops pump window events through the same lambda and
 * end in the same shutdown. The server, window and session are created in that order and, being
 * locals, are destroyed in reverse, so the session goes before the window it draws to.
 */
#include "view_command.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include <stdlib.h>

#include "command_line.h"
#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "exit_codes.h"
#include "main_scene.h"
#include "platform/desktop/display/display.h"
#include "platform/desktop/gestures/sdl_gestures.h"
#include "platform/desktop/modules/install_layout.h"
#include "platform/text.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "settings.h"

namespace sheetlens {

namespace {

// The synthetic camera scene holding the sample catalog's first marker.
Result<CameraSettings> SyntheticCamera(Engine& engine, float fieldOfView) {
    // The marker comes from the same samples directory that --demo serves, so the synthetic camera
    // depends on the samples even without --demo.
    const std::string marker =
        SamplesDirectory(ExecutablePath(), ThisBuild()) + "/content/markers/astronaut.jpg";
    Result<Bytes> bytes = engine.platform().files->ReadBytes(marker);
    if (!bytes) {
        return Error{"the synthetic camera needs " + marker};
    }
    Result<Image> picture = engine.platform().codec->Decode(*bytes);
    if (!picture) {
        return Error{picture.error()};
    }
    CameraSettings settings;
    settings.kind = CameraSourceKind::Synthetic;
    settings.loop = true;
    settings.syntheticMarker = std::move(picture).value();
    settings.syntheticMarkerName = "astronaut.jpg";
    // The caller passes the tracking recipe's field of view, so the synthetic camera and the
    // tracker are set up with the same angle.
    settings.horizontalFovDegrees = fieldOfView;
    return settings;
}

}  // namespace

// Does nothing when `gestures` is null or of another kind, since the cast then yields null. The
// callback holds a plain pointer, so the gestures object must live for as long as the window has
// this observer; RunView removes it before returning.
void FeedGestures(Window& window, Gestures* gestures) {
    if (auto* sdl = dynamic_cast<SdlGestures*>(gestures)) {
        window.ObserveNativeEvents([sdl](const void* event) { sdl->HandleNativeEvent(event); });
    }
}

namespace {

constexpr std::string_view kUsage =
    R"(usage: sheetlens view [--settings FILE] [--camera N|FILE] [--synthetic] [--demo] [--watch]
                      [--data DIR] [--script FILE] [--log FILE]
  The viewer in a window: the webcam (device N, default 0), a video file on a loop, or the
  synthetic camera; --demo serves the sample catalog (with its data in a new temporary directory
  unless --data DIR or the settings name one); --watch reads the sheets again every few seconds,
  shows what the catalog checker finds in a strip at the top and reloads a changed catalog in place;
  --script plays a script in the window (see 'sheetlens run --help' for its steps) and exits with
  its result; --log writes the debug log.
)";

// A new directory for one demo run, so that no earlier run's cache or preferences show through.
std::string FreshDemoDirectory() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string of its own,
    // and `pattern` afterwards holds the path of the directory just created. An empty result tells
    // the caller that it failed.
    std::string pattern = (std::filesystem::temp_directory_path() / "sheetlens-view-demo-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace

const Command kViewCommand{
    "view", "The viewer in a window, on a webcam, a video file or the synthetic camera", kUsage, &RunView};

int RunView(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string settingsPath;
    std::string scriptPath;
    std::string logPath;
    // Kept as text because the option takes either a device number or a file name.
    std::string camera = "0";
    std::string dataPath;
    bool synthetic = false;
    bool demo = false;
    bool watch = false;
    CommandLine commandLine(kViewCommand);
    commandLine.parser().add_option("--settings", settingsPath);
    commandLine.parser().add_option("--script", scriptPath);
    commandLine.parser().add_option("--log", logPath);
    commandLine.parser().add_option("--camera", camera);
    commandLine.parser().add_flag("--synthetic", synthetic);
    commandLine.parser().add_flag("--demo", demo);
    commandLine.parser().add_flag("--watch", watch);
    commandLine.parser().add_option("--data", dataPath);
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    // Digits name a webcam; digits too many for a device number are a mistake, not a file name.
    const bool webcam = !camera.empty() && camera.find_first_not_of("0123456789") == std::string::npos;
    // "2" gives device 2; a file name gives a filler 0 that goes with a File source; and digits
    // that do not fit an int, such as 99999999999, give nothing and end in the usage error below.
    const std::optional<int> webcamNumber = webcam ? ParseInteger<int>(camera) : std::optional<int>(0);
    if (!webcamNumber) {
        err << "sheetlens view: --camera " << camera << " is not a webcam number\n";
        return kExitUsage;
    }
    std::optional<nlohmann::json> read = ReadCommandSettings(settingsPath, err);
    if (!read) {
        return kExitFailure;
    }
    nlohmann::json settings = std::move(read).value();
    // Options are written over what the settings file says, and before the demo settings are
    // merged in, so the command line has the last word over both.
    if (!dataPath.empty()) {
        settings["app"]["dataDirectory"] = dataPath;
    }
    if (watch) {
        settings["CatalogWatch"]["watch"] = true;
    }
    // Declared ahead of the window and the session so that it is destroyed after them: the catalog
    // is still being served while the session shuts down.
    std::unique_ptr<SampleServer> server;
    if (demo) {
        Result<std::unique_ptr<SampleServer>> started =
            SampleServer::Start(SamplesDirectory(ExecutablePath(), ThisBuild()));
        if (!started) {
            err << "sheetlens view: " << started.error() << '\n';
            return kExitFailure;
        }
        server = std::move(started).value();
        // One lookup covers both sources, because --data has already been written into the
        // settings. A new directory is made only when neither names one.
        std::string data =
            settings.value("app", nlohmann::json::object()).value("dataDirectory", std::string());
        if (data.empty()) {
            data = FreshDemoDirectory();
            if (data.empty()) {
                err << "sheetlens view: cannot make a data directory in "
                    << std::filesystem::temp_directory_path().string() << '\n';
                return kExitFailure;
            }
        }
        nlohmann::json served = server->Settings(data);
        // The server's settings are the base and the user's are laid over them: objects merge key
        // by key, a key in both takes the user's value, and a null from the user removes the key.
        // Patching the other way round would let the demo override the user.
        served.merge_patch(settings);
        settings = std::move(served);
        out << "Serving the sample catalog at " << server->baseUrl() << ", data in " << data << "\n";
    }
    // This parsed form is used here for the window size and the synthetic camera's field of view;
    // the session below is created from the JSON itself.
    Result<AppSettings> app = ParseAppSettings(settings);
    if (!app) {
        err << app.error() << '\n';
        return kExitFailure;
    }
    // Read and parsed before the window opens, so a mistake in the script is reported without one
    // appearing.
    std::vector<ScriptStep> steps;
    if (!scriptPath.empty()) {
        Result<std::string> script = ReadTextFile(scriptPath);
        Result<std::vector<ScriptStep>> parsed =
            script ? ParseScript(*script) : Result<std::vector<ScriptStep>>(Error{script.error()});
        if (!parsed) {
            err << "sheetlens view: " << parsed.error() << '\n';
            return kExitFailure;
        }
        steps = std::move(parsed).value();
    }

    // A phone-shaped window at half the reference size; the UI scales with it.
    Result<std::unique_ptr<Window>> window = OpenWindow(
        "Sheetlens", {std::max(app->recipe.screen.width / 2, 1), std::max(app->recipe.screen.height / 2, 1)});
    if (!window) {
        err << "sheetlens view: " << window.error() << " (set DISPLAY, or SDL_VIDEODRIVER=offscreen)\n";
        return kExitFailure;
    }
    // The session gets a plain pointer while `window` keeps the ownership, so the window must
    // outlive the session.
    Result<std::unique_ptr<Session>> created =
        Session::Create(settings, TrackerChoice::Camera, DrawingChoice::Window, window->get());
    if (!created) {
        err << "sheetlens view: " << created.error() << '\n';
        return kExitFailure;
    }
    Session& v = **created;
    Engine& engine = v.engine();
    if (Device* device = engine.platform().device.get()) {
        device->SetScreenIsWindow(true);  // captures follow the window's pixels
    }
    std::shared_ptr<ScriptLogFileSink> logFile;
    if (!logPath.empty()) {
        logFile = std::make_shared<ScriptLogFileSink>(logPath);
        if (!logFile->ok()) {
            err << "sheetlens view: cannot write " << logPath << '\n';
            return kExitFailure;
        }
        // Lines logged while the session was being created came before this sink existed. They are
        // copied first and the sink is attached afterwards, which keeps the file in order.
        for (const LogLine& line : v.logged()->Lines()) {
            logFile->Write(line);
        }
        engine.log().AddSink(logFile);
    }

    // The camera: a synthetic one, a video file on a loop, or a webcam; a run without one still works.
    if (CameraService* service = engine.platform().camera.get()) {
        // --synthetic takes precedence over --camera. As --camera defaults to "0", the run goes
        // without a camera by choice only when the option is given an empty value.
        if (synthetic) {
            Result<CameraSettings> made = SyntheticCamera(engine, app->recipe.tracking.fieldOfView);
            // A marker that could not be loaded and a camera that could not be opened both end up
            // in `opened`, so one message serves for both, and the run goes on.
            const Status opened = made ? service->Open(*made) : Status{Error{made.error()}};
            if (!opened) {
                err << "sheetlens view: " << opened.error() << '\n';
            }
        } else if (!camera.empty()) {
            // Within this block the name hides the JSON settings of the function.
            CameraSettings settings;
            settings.kind = webcam ? CameraSourceKind::Webcam : CameraSourceKind::File;
            settings.device = *webcamNumber;
            settings.file = webcam ? std::string() : camera;
            settings.loop = !webcam;
            if (Status opened = service->Open(settings); !opened) {
                err << "sheetlens view: no camera: " << opened.error() << '\n';
            }
        }
    }
    // A script that parses to no steps leaves the list empty, and the viewer then runs
    // interactively as if --script had not been given.
    const bool scripted = !steps.empty();

    FeedGestures(**window, engine.platform().gestures.get());
    PointerInput input;
    bool open = true;
    const Device* device = engine.platform().device.get();
    // Called once a frame in either mode. It first applies the orientation and screen saver state
    // the app has asked of the device, then passes on the events that have arrived.
    const auto pumpWindow = [&] {
        if (device != nullptr) {
            (*window)->ApplyScreenSettings(device->LockedOrientation(), device->HoldsScreenSaverOff());
        }
        for (const InputEvent& event : (*window)->PollEvents()) {
            // Handle stands before && so that it runs for each event, even after one has closed
            // the window; with the operands swapped, the rest would be skipped. Once `open` is
            // false it stays false.
            open = input.Handle(engine, event, engine.platform().renderer->Size()) && open;
        }
    };
    int status = kExitOk;
    if (scripted) {
        ScriptRunner runner(engine, v.logged());
        AddMainSceneOperations(runner);
        AddRunnerVerbs(runner, v);
        // The runner advances the frames itself, so the window is served from its frame hook. Only
        // the interactive loop ends on `open`.
        runner.OnFrame([&](Engine&) { pumpWindow(); });
        // A failed script sets the status instead of returning, so the shutdown below still runs.
        if (Status played = runner.Run(steps); !played) {
            err << "sheetlens view: " << played.error() << '\n';
            status = kExitFailure;
        } else {
            out << "script passed: " << steps.size() << " steps, " << engine.time().frameCount << " frames\n";
        }
    } else {
        const Clock& clock = *engine.platform().clock;
        // Taken right before the loop, so that the time spent on setup does not count towards the
        // first frame.
        double last = clock.Now();
        while (open) {
            pumpWindow();
            const double now = clock.Now();
            // One step is at most 0.1 seconds: after a stall of 2 seconds the app advances by 0.1,
            // and since `last` moves on to `now` the remaining 1.9 are dropped rather than caught
            // up.
            const double delta = std::min(now - last, 0.1);
            last = now;
            engine.Tick(delta);
        }
    }
    // Closing ends the run as quitting does: the app loses focus and pauses, its preferences are saved,
    // and the scene's end stops every task with its downloads.
    engine.PostApplicationFocus(false);
    engine.PostApplicationPause(true);
    // One more frame, without any time passing, runs between the notices and the save, so
    // preferences the app changes during it are still stored. The scene must be unloaded after
    // that, not before.
    engine.Tick(0);
    engine.platform().preferences->Save();
    engine.UnloadScene();
    (*window)->ObserveNativeEvents(nullptr);
    return status;
}

}  // namespace sheetlens
