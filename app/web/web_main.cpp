// The viewer's entry on the web page: the page has written the settings and the font into the file
// system (index.html) before main runs; main builds the session on the canvas and hands each frame to
// the browser's animation loop. What happens is told to the page through `window.sheetlens`
// (page_status.h), which the page shows and browser tests poll.

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "page_buttons.h"
#include "page_status.h"
#include "platform/portable/gestures/gesture_recognizer.h"
#if SHEETLENS_PAGE_FONTS
#include "platform/portable/fonts/folder_font_source.h"
#endif
#include "platform/web/canvas/canvas_window.h"
#include "platform/web/web_services.h"
#include "pointer_input.h"
#include "session.h"
#include "settings.h"

namespace sheetlens {

namespace {

constexpr const char* kSettingsFile = "/page/settings.json";
constexpr const char* kFontFile = "/page/DejaVuSans.ttf";
#if SHEETLENS_PAGE_FONTS
// The page's fonts for every script with their fonts.json, where the build has the text layout's
// libraries and the page serves them (index.html copies them here).
constexpr const char* kFontFolder = "/page/fonts";
#endif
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

Viewer* g_viewer = nullptr;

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

// A hidden tab (another tab, the phone locked, the app switcher) pauses the viewer as leaving the app
// does: a recording stops, the preferences are saved. The browser draws no frame while the tab is hidden,
// so the change is delivered at once rather than at the next frame.
EM_BOOL OnVisibilityChange(int /*eventType*/, const EmscriptenVisibilityChangeEvent* event, void* data) {
    auto& viewer = *static_cast<Viewer*>(data);
    if (!viewer.session) {
        return EM_FALSE;
    }
    Engine& engine = viewer.session->engine();
    const bool hidden = event->hidden != 0;
    engine.PostApplicationFocus(!hidden);
    engine.PostApplicationPause(hidden);
    engine.Tick(0);
    if (hidden) {
        engine.platform().preferences->Save();
    }
    viewer.lastFrame = 0;
    return EM_FALSE;
}

std::unique_ptr<FontSource> PageFonts() {
#if SHEETLENS_PAGE_FONTS
    if (Result<std::unique_ptr<FolderFontSource>> folder = FolderFontSource::Open(kFontFolder)) {
        return std::move(folder).value();
    }
#endif
    // Without it, DejaVu Sans alone: Latin, Greek and Cyrillic.
    return std::make_unique<FontFileList>(std::vector<FontFile>{FontFile{kFontFile}});
}

// The session on the canvas, once the storage of earlier visits is in place.
void StartSession(const nlohmann::json& settings, Status mounted) {
    Viewer& viewer = *g_viewer;
    Result<std::unique_ptr<Session>> session =
        Session::Create(settings, TrackerChoice::Camera, DrawingChoice::Window, viewer.window.get());
    if (!session) {
        TellPageFailure("The viewer could not start: " + session.error());
        return;
    }
    viewer.session = std::move(session).value();
    Engine& engine = viewer.session->engine();
    for (const LogLine& line : viewer.session->logged()->Lines()) {
        TellPageLog(line);
    }
    engine.log().AddSink(std::make_shared<PageLogSink>());
    if (!mounted) {
        engine.log().Error(
            "The saved catalog of earlier visits is not available, this visit keeps its files "
            "in memory: " +
            mounted.error());
    }
    viewer.window->FeedGestures(dynamic_cast<GestureRecognizer*>(engine.platform().gestures.get()));
    if (CameraService* camera = viewer.session->camera()) {
        CameraSettings webcam;
        webcam.kind = CameraSourceKind::Webcam;
        if (Status opened = camera->Open(webcam); !opened) {
            engine.log().Error("No camera: " + opened.error());
        }
    }
    emscripten_set_visibilitychange_callback(&viewer, EM_FALSE, &OnVisibilityChange);
    TellPageReady();
    // The browser calls Frame before each repaint.
    emscripten_set_main_loop_arg(&Frame, &viewer, 0, 0);
}

int Start() {
    Result<nlohmann::json> settings = ReadSettingsFile(kSettingsFile);
    if (!settings) {
        TellPageFailure("The viewer's settings could not be read: " + settings.error());
        return 1;
    }
    Result<std::unique_ptr<CanvasWindow>> window = CanvasWindow::Open("#canvas", &PageFonts);
    if (!window) {
        TellPageFailure("This browser cannot draw the viewer: " + window.error());
        return 1;
    }
    g_viewer = new Viewer();  // lives as long as the page
    g_viewer->window = std::move(window).value();
    // main returns now; the session starts when the storage answers.
    MountPersistentStorage([settings = std::move(settings).value()](Status mounted) {
        StartSession(settings, std::move(mounted));
    });
    return 0;
}

}  // namespace

}  // namespace sheetlens

int main() {
    return sheetlens::Start();
}
