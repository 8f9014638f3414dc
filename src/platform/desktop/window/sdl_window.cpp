/*
 * Opens an SDL window with an OpenGL ES 3 context, turns SDL's event queue into the app's input
 * events, and supplies the renderer that draws for the window. Open acquires SDL video, window and
 * context in that order, and the destructor releases them in reverse, also after a partial
 * opening. The renderer reaches the window through a surface object that only borrows the two
 * handles. Pointer positions leave PollEvents in drawable pixels, the same unit DrawableSize gives
 * the renderer.
 */
#include "platform/desktop/window/sdl_window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>

#include "platform/desktop/fonts/fontconfig_font_source.h"
#include "platform/desktop/gl/gl_driver_pin.h"

namespace sheetlens {

namespace {

// Holds the window and context as plain borrowed handles and destroys neither; SdlWindow keeps
// ownership.
class SdlGlSurface final : public GlSurface {
  public:
    SdlGlSurface(SDL_Window* window, SDL_GLContext context) : m_window(window), m_context(context) {}

    void MakeCurrent() override {
        // Asking first spares a context switch when the context is already current.
        if (SDL_GL_GetCurrentContext() != m_context) {
            SDL_GL_MakeCurrent(m_window, m_context);
        }
    }
    // Asks SDL on each call rather than keeping a size, so a resize shows at once.
    std::optional<ScreenSize> DrawableSize() const override {
        ScreenSize size;
        SDL_GL_GetDrawableSize(m_window, &size.width, &size.height);
        return size;
    }
    void Present(unsigned framebuffer, ScreenSize size) override {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Both rectangles are equal, so pixels are copied one to one and GL_NEAREST never has to
        // scale.
        glBlitFramebuffer(0, 0, size.width, size.height, 0, 0, size.width, size.height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        // Binds the renderer's framebuffer for reading and drawing again, so that later GL calls
        // do not land in the window's own framebuffer 0.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        SDL_GL_SwapWindow(m_window);
    }

  private:
    SDL_Window* m_window;
    SDL_GLContext m_context;
};

}  // namespace

Result<std::unique_ptr<SdlWindow>> SdlWindow::Open(const std::string& title, ScreenSize size) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return Error{std::string("no window can be opened: ") + SDL_GetError()};
    }
    // Without a display SDL falls back to drivers that draw where no one sees: a viewer would run
    // unseen at full speed. They are taken only when asked for by name.
    const std::string driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // An empty SDL_VIDEODRIVER counts as not asked. With "dummy" chosen and the variable unset
    // this fails; with SDL_VIDEODRIVER=dummy it goes on.
    if ((driver == "offscreen" || driver == "dummy") && (asked == nullptr || *asked == '\0')) {
        // No SdlWindow exists yet whose destructor would do this, so the successful init is paired
        // with its quit by hand.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return Error{"no display to show a window on; SDL would fall back to drawing it off screen, unseen"};
    }
    // These attributes must be set before the window is created, since SDL reads them when it
    // picks the window's pixel format and again for the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // From here on the destructor cleans up after every early return, as it skips members that are
    // still null. The error text is copied out of SDL before that destructor runs.
    std::unique_ptr<SdlWindow> window(new SdlWindow());
    window->m_window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                         size.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window->m_window == nullptr) {
        return Error{std::string("no window can be opened: ") + SDL_GetError()};
    }
    window->m_context = SDL_GL_CreateContext(window->m_window);
    if (window->m_context == nullptr) {
        return Error{std::string("the window has no OpenGL ES 3 context: ") + SDL_GetError()};
    }
    // Acts on the current context, which SDL_GL_CreateContext has just made this one. The result
    // is not checked: a driver that refuses still leaves a usable window.
    SDL_GL_SetSwapInterval(1);
    KeepGlDriverLoadedUnderSanitizers();
    return window;
}

SdlWindow::~SdlWindow() {
    // The context goes before the window it was made for, and SDL's video last, since both depend
    // on it.
    if (m_context != nullptr) {
        SDL_GL_DeleteContext(m_context);
    }
    if (m_window != nullptr) {
        SDL_DestroyWindow(m_window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Result<std::unique_ptr<GlesRenderer>> SdlWindow::MakeGlesRenderer(const std::string& fontPath) {
    // The surface and the font source pass to the renderer, while the window and context stay
    // here. The size is the one at this moment.
    return GlesRenderer::Create(std::make_unique<SdlGlSurface>(m_window, m_context), DrawableSize(),
                                std::make_unique<FontconfigFontSource>(fontPath));
}

Result<std::unique_ptr<Renderer>> SdlWindow::MakeRenderer() {
    Result<std::unique_ptr<GlesRenderer>> made = MakeGlesRenderer();
    if (!made) {
        return Error{made.error()};
    }
    return std::unique_ptr<Renderer>(std::move(made).value());
}

void SdlWindow::ApplyScreenSettings(std::optional<ScreenOrientation> locked, bool holdScreenSaverOff) {
    // Empty until the first call, so the first request always reaches SDL, even one for false: SDL
    // 2 holds the screen saver off by default.
    if (m_screenSaverHeldOff != holdScreenSaverOff) {
        m_screenSaverHeldOff = holdScreenSaverOff;
        if (holdScreenSaverOff) {
            SDL_DisableScreenSaver();
        } else {
            SDL_EnableScreenSaver();
        }
    }
    // Only a change of lock may resize the window; a repeated call with the same lock leaves alone
    // whatever size the user has since chosen.
    if (m_locked == locked) {
        return;
    }
    m_locked = locked;
    if (!locked || *locked == ScreenOrientation::AutoRotation) {
        return;
    }
    // The locked orientation turns the window, as it turns a phone's screen: the sides swap.
    const bool portrait =
        *locked == ScreenOrientation::Portrait || *locked == ScreenOrientation::PortraitUpsideDown;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(m_window, &width, &height);
    // Swaps only when the shape contradicts the lock: 1280x720 locked to portrait becomes
    // 720x1280, while 720x1280 or a square window stays as it is.
    if (portrait ? width > height : height > width) {
        SDL_SetWindowSize(m_window, height, width);
    }
}

ScreenSize SdlWindow::DrawableSize() const {
    ScreenSize size;
    SDL_GL_GetDrawableSize(m_window, &size.width, &size.height);
    return size;
}

// Drains SDL's queue and returns the events in the order they came; an empty result means nothing
// of interest happened.
std::vector<InputEvent> SdlWindow::PollEvents() {
    std::vector<InputEvent> events;
    // Mouse positions come in window points; the renderer works in drawable pixels.
    int windowWidth = 1;
    int windowHeight = 1;
    SDL_GetWindowSize(m_window, &windowWidth, &windowHeight);
    const ScreenSize drawable = DrawableSize();
    // With a window 800 points wide and a drawable of 1600 pixels the scale is 2, so a click at x
    // = 100 is reported at 200. The lower bound of 1 prevents a division by zero.
    const glm::vec2 pointScale(static_cast<float>(drawable.width) / std::max(windowWidth, 1),
                               static_cast<float>(drawable.height) / std::max(windowHeight, 1));
    const glm::vec2 drawableSize(static_cast<float>(drawable.width), static_cast<float>(drawable.height));
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        // The observer sees each event before the switch, including those that produce no input
        // event.
        if (m_observer) {
            m_observer(&event);
        }
        switch (event.type) {
            case SDL_QUIT:
                events.push_back({InputKind::Quit});
                break;
            case SDL_WINDOWEVENT:
                // SDL sends SIZE_CHANGED for resizes made by the program as well as by the user,
                // so the swap in ApplyScreenSettings is reported too.
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    events.push_back({InputKind::Resized});
                } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    events.push_back({InputKind::Quit});
                }
                break;
            case SDL_KEYDOWN:
                if (event.key.keysym.sym == SDLK_ESCAPE || event.key.keysym.sym == SDLK_AC_BACK) {
                    events.push_back({InputKind::Back});
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // Touches arrive as finger events too; their mouse copies would click twice.
                if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT) {
                    events.push_back(
                        {event.type == SDL_MOUSEBUTTONDOWN ? InputKind::PointerDown : InputKind::PointerUp,
                         glm::vec2(event.button.x, event.button.y) * pointScale});
                }
                break;
            case SDL_MOUSEMOTION:
                // Motion counts only while the left button is held; plain hovering yields no
                // PointerMove.
                if (event.motion.which != SDL_TOUCH_MOUSEID && (event.motion.state & SDL_BUTTON_LMASK) != 0) {
                    events.push_back(
                        {InputKind::PointerMove, glm::vec2(event.motion.x, event.motion.y) * pointScale});
                }
                break;
            case SDL_MOUSEWHEEL: {
                int x = 0;
                int y = 0;
                // The position is asked for separately, as the code takes only the wheel's steps
                // from the event: y = 1 gives 60, y = -2 gives -120.
                SDL_GetMouseState(&x, &y);
                events.push_back({InputKind::Scroll, glm::vec2(x, y) * pointScale,
                                  static_cast<float>(event.wheel.y) * 60.0F});
                break;
            }
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
            case SDL_FINGERMOTION: {
                const InputKind kind = event.type == SDL_FINGERDOWN ? InputKind::PointerDown
                                       : event.type == SDL_FINGERUP ? InputKind::PointerUp
                                                                    : InputKind::PointerMove;
                // SDL gives finger positions as fractions of the window, so they are scaled by the
                // full drawable size: (0.5, 0.25) on 1600x1200 becomes (800, 300).
                events.push_back({kind, glm::vec2(event.tfinger.x, event.tfinger.y) * drawableSize});
                break;
            }
            default:
                break;
        }
    }
    return events;
}

}  // namespace sheetlens
