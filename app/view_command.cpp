#include "view_command.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "headless_runner.h"
#include "main_scene.h"
#include "platform/desktop/device/desktop_device.h"
#include "platform/desktop/display/display.h"
#include "platform/desktop/gestures/sdl_gestures.h"
#include "platform/sim/synthetic_camera_source.h"
#include "platform/text.h"
#include "sample_server.h"
#include "script.h"
#include "settings.h"

namespace sheetlens {

namespace {

constexpr float kClickSlop = 12;  // pixels a press may move and still be a click

// The sample catalog's first marker held in front of a synthetic camera, slowly turning.
Result<std::unique_ptr<CameraSource>> SyntheticSource(Engine& engine, float fieldOfView) {
    const std::string marker = std::string(SHEETLENS_SAMPLES_DIR) + "/content/markers/astronaut.jpg";
    Result<Bytes> bytes = engine.platform().files->ReadBytes(marker);
    if (!bytes) {
        return Error{"the synthetic camera needs " + marker};
    }
    Result<Image> picture = engine.platform().codec->Decode(*bytes);
    if (!picture) {
        return Error{picture.error()};
    }
    SyntheticCameraSettings settings;
    settings.horizontalFovDegrees = fieldOfView;
    settings.end = SyntheticEnd::Repeat;
    auto source = SyntheticCameraSource::Create(settings, {SyntheticTarget{"astronaut.jpg", *picture, 1.0F}},
                                                {ProceduralBackground(7, 640, 480)});
    if (!source) {
        return Error{source.error()};
    }
    auto shared = std::make_unique<SyntheticCameraSource>(std::move(source).value());
    const TargetExtent extent = shared->Extent(0);
    constexpr int kSteps = 240;
    for (int i = 0; i < kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        TargetView view;
        view.coverage = 0.35F;
        view.tiltDegrees = 20.0F * std::sin(t * 6.2831853F);
        view.rollDegrees = 10.0F * std::cos(t * 6.2831853F);
        shared->Append({{SyntheticPlacement{0, PoseForView(shared->Camera(), extent, view)}}, 0});
    }
    return std::unique_ptr<CameraSource>(std::move(shared));
}

}  // namespace

bool PointerInput::Handle(Engine& engine, const InputEvent& event, ScreenSize screen) {
    SceneObject* canvas = engine.Find("Canvas");
    switch (event.kind) {
        case InputKind::Quit:
            return false;
        case InputKind::PointerDown:
            m_down = m_last = event.position;
            m_pressed = true;
            m_dragged = false;
            break;
        case InputKind::PointerMove:
            if (m_pressed) {
                if (glm::length(event.position - m_down) > kClickSlop) {
                    m_dragged = true;
                }
                if (m_dragged && canvas != nullptr) {
                    // The content follows the finger.
                    ScrollAt(*canvas, screen, m_down, m_last.y - event.position.y);
                }
                m_last = event.position;
            }
            break;
        case InputKind::PointerUp:
            if (m_pressed && !m_dragged && canvas != nullptr) {
                ClickAt(*canvas, screen, m_down);
            }
            m_pressed = false;
            break;
        case InputKind::Scroll:
            if (canvas != nullptr) {
                ScrollAt(*canvas, screen, event.position, -event.scroll);
            }
            break;
        case InputKind::Back:
            // What the back button does, where one is shown.
            ClickButton(engine, "BackButton");
            break;
        case InputKind::Resized:
            break;  // the layout and the projection follow the renderer's size every frame
    }
    return true;
}

void FeedGestures(Window& window, Gestures* gestures) {
    if (auto* sdl = dynamic_cast<SdlGestures*>(gestures)) {
        window.ObserveNativeEvents([sdl](const void* event) { sdl->HandleNativeEvent(event); });
    }
}

int RunView(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string settingsPath;
    std::string scriptPath;
    std::string logPath;
    std::string camera = "0";
    bool synthetic = false;
    bool demo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--settings" && hasValue) {
            settingsPath = args[++i];
        } else if (arg == "--script" && hasValue) {
            scriptPath = args[++i];
        } else if (arg == "--log" && hasValue) {
            logPath = args[++i];
        } else if (arg == "--camera" && hasValue) {
            camera = args[++i];
        } else if (arg == "--synthetic") {
            synthetic = true;
        } else if (arg == "--demo") {
            demo = true;
        } else {
            err << "sheetlens view: unexpected argument '" << arg << "'\n";
            return kExitUsage;
        }
    }
    // Digits name a webcam; digits too many for a device number are a mistake, not a file name.
    const bool webcam = !camera.empty() && camera.find_first_not_of("0123456789") == std::string::npos;
    const std::optional<int> webcamNumber = webcam ? ParseInteger<int>(camera) : std::optional<int>(0);
    if (!webcamNumber) {
        err << "sheetlens view: --camera " << camera << " is not a webcam number\n";
        return kExitUsage;
    }
    Result<nlohmann::json> read = ReadSettingsFileIfGiven(settingsPath);
    if (!read) {
        err << read.error() << '\n';
        return kExitFailure;
    }
    nlohmann::json settings = std::move(read).value();
    std::unique_ptr<SampleServer> server;
    if (demo) {
        Result<std::unique_ptr<SampleServer>> started = SampleServer::Start(SHEETLENS_SAMPLES_DIR);
        if (!started) {
            err << "sheetlens view: " << started.error() << '\n';
            return kExitFailure;
        }
        server = std::move(started).value();
        std::string data =
            settings.value("app", nlohmann::json::object()).value("dataDirectory", std::string());
        if (data.empty()) {
            data = (std::filesystem::temp_directory_path() / "sheetlens-view-demo").string();
        }
        nlohmann::json served = server->Settings(data);
        served.merge_patch(settings);
        settings = std::move(served);
        out << "Serving the sample catalog at " << server->baseUrl() << ", data in " << data << "\n";
    }
    Result<AppSettings> app = ParseAppSettings(settings);
    if (!app) {
        err << app.error() << '\n';
        return kExitFailure;
    }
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
    Result<std::unique_ptr<Window>> window =
        OpenWindow("Sheetlens", {std::max(app->screenWidth / 2, 1), std::max(app->screenHeight / 2, 1)});
    if (!window) {
        err << "sheetlens view: " << window.error() << " (set DISPLAY, or SDL_VIDEODRIVER=offscreen)\n";
        return kExitFailure;
    }
    Result<std::unique_ptr<Renderer>> renderer = (*window)->MakeRenderer();
    if (!renderer) {
        err << "sheetlens view: the window cannot draw: " << renderer.error() << '\n';
        return kExitFailure;
    }
    Result<std::unique_ptr<HeadlessRunner>> created =
        HeadlessRunner::Create(settings, TrackerKind::Camera, Drawing::None, std::move(renderer).value());
    if (!created) {
        err << "sheetlens view: " << created.error() << '\n';
        return kExitFailure;
    }
    HeadlessRunner& v = **created;
    Engine& engine = v.engine();
    std::shared_ptr<ScriptLogFileSink> logFile;
    if (!logPath.empty()) {
        logFile = std::make_shared<ScriptLogFileSink>(logPath);
        if (!logFile->ok()) {
            err << "sheetlens view: cannot write " << logPath << '\n';
            return kExitFailure;
        }
        for (const LogLine& line : v.logged()->Lines()) {
            logFile->Write(line);
        }
        engine.log().AddSink(logFile);
    }

    // The camera: a synthetic one, a video file on a loop, or a webcam; a run without one still works.
    if (CameraService* service = engine.platform().camera.get()) {
        if (synthetic) {
            auto made = SyntheticSource(engine, app->fieldOfView);
            if (made) {
                service->Use(std::move(made).value());
            } else {
                err << "sheetlens view: " << made.error() << '\n';
            }
        } else if (!camera.empty()) {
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
    const bool scripted = !steps.empty();

    FeedGestures(**window, engine.platform().gestures.get());
    PointerInput input;
    bool open = true;
    const auto* device = dynamic_cast<const DesktopDevice*>(engine.platform().device.get());
    const auto pumpWindow = [&] {
        if (device != nullptr) {
            (*window)->ApplyScreenSettings(device->LockedOrientation(), device->HoldsScreenSaverOff());
        }
        for (const InputEvent& event : (*window)->PollEvents()) {
            open = input.Handle(engine, event, engine.platform().renderer->Size()) && open;
        }
    };
    int status = kExitOk;
    if (scripted) {
        ScriptRunner runner(engine, v.logged());
        AddMainSceneOperations(runner);
        AddRunnerVerbs(runner, v);
        runner.OnFrame([&](Engine&) { pumpWindow(); });
        if (Status played = runner.Run(steps); !played) {
            err << "sheetlens view: " << played.error() << '\n';
            status = kExitFailure;
        } else {
            out << "script passed: " << steps.size() << " steps, " << engine.time().frameCount << " frames\n";
        }
    } else {
        auto last = std::chrono::steady_clock::now();
        while (open) {
            pumpWindow();
            const auto now = std::chrono::steady_clock::now();
            const double delta = std::min(std::chrono::duration<double>(now - last).count(), 0.1);
            last = now;
            engine.Tick(delta);
        }
    }
    // Closing ends the run as quitting does: the app loses focus and pauses, its preferences are saved,
    // and the scene's end stops every task with its downloads.
    engine.PostApplicationFocus(false);
    engine.PostApplicationPause(true);
    engine.Tick(0);
    engine.platform().preferences->Save();
    engine.UnloadScene();
    (*window)->ObserveNativeEvents(nullptr);
    return status;
}

}  // namespace sheetlens
