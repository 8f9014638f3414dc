// The viewer's entry on the web page: the page has written the settings and the font into the file
// system (index.html) before main runs; main builds the session on the canvas and hands each frame to
// the browser's animation loop. What happens is told to the page through `window.sheetlens`
// (page_status.h), which the page shows and browser tests poll.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "page_buttons.h"
#include "page_status.h"
#include "platform/portable/gestures/gesture_recognizer.h"
#include "platform/web/canvas/canvas_window.h"
#include "pointer_input.h"
#include "session.h"
#include "settings.h"

namespace sheetlens {

namespace {

constexpr const char* kSettingsFile = "/page/settings.json";
constexpr const char* kFontFile = "/page/DejaVuSans.ttf";
// A frame after the tab was hidden would otherwise advance the scene by the whole time away.
constexpr double kLongestFrameSeconds = 0.1;
// How often the page learns which buttons a click reaches: often enough for a test's click.
constexpr std::uint64_t kButtonsEveryFrames = 10;

struct Viewer {
    std::unique_ptr<CanvasWindow> window;
    std::unique_ptr<Session> session;
    PointerInput input;
    double lastFrame = 0;
    std::string scene;
};

void Frame(void* data) {
    auto& viewer = *static_cast<Viewer*>(data);
    Engine& engine = viewer.session->engine();
    const ScreenSize screen = engine.platform().renderer->Size();
    if (const Device* device = engine.platform().device.get()) {
        viewer.window->ApplyScreenSettings(device->LockedOrientation(), device->HoldsScreenSaverOff());
    }
    for (const InputEvent& event : viewer.window->PollEvents()) {
        viewer.input.Handle(engine, event, screen);
    }
    const double now = engine.platform().clock->Now();
    const double delta = viewer.lastFrame == 0 ? 0 : std::min(now - viewer.lastFrame, kLongestFrameSeconds);
    viewer.lastFrame = now;
    engine.Tick(delta);
    if (engine.sceneName() != viewer.scene) {
        viewer.scene = engine.sceneName();
        TellPageScene(viewer.scene);
    }
    TellPageFrame(engine.time().frameCount);
    if (engine.time().frameCount % kButtonsEveryFrames == 0) {
        TellPageButtons(engine, screen);
    }
}

int Start() {
    Result<nlohmann::json> settings = ReadSettingsFile(kSettingsFile);
    if (!settings) {
        TellPageFailure("The viewer's settings could not be read: " + settings.error());
        return 1;
    }
    Result<std::unique_ptr<CanvasWindow>> window = CanvasWindow::Open("#canvas", {FontFile{kFontFile}});
    if (!window) {
        TellPageFailure("This browser cannot draw the viewer: " + window.error());
        return 1;
    }
    static Viewer viewer;
    viewer.window = std::move(window).value();
    Result<std::unique_ptr<Session>> session =
        Session::Create(*settings, TrackerChoice::Camera, DrawingChoice::Window, viewer.window.get());
    if (!session) {
        TellPageFailure("The viewer could not start: " + session.error());
        return 1;
    }
    viewer.session = std::move(session).value();
    Engine& engine = viewer.session->engine();
    for (const LogLine& line : viewer.session->logged()->Lines()) {
        TellPageLog(line);
    }
    engine.log().AddSink(std::make_shared<PageLogSink>());
    viewer.window->FeedGestures(dynamic_cast<GestureRecognizer*>(engine.platform().gestures.get()));
    if (CameraService* camera = viewer.session->camera()) {
        CameraSettings webcam;
        webcam.kind = CameraSourceKind::Webcam;
        if (Status opened = camera->Open(webcam); !opened) {
            engine.log().Error("No camera: " + opened.error());
        }
    }
    TellPageReady();
    // The browser calls Frame before each repaint; main returns and the page lives on.
    emscripten_set_main_loop_arg(&Frame, &viewer, 0, 0);
    return 0;
}

}  // namespace

}  // namespace sheetlens

int main() {
    return sheetlens::Start();
}
