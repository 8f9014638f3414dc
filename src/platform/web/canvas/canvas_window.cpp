/*
 * Turns one canvas of the page into a window: input arrives through browser callbacks, drawing
 * leaves through a WebGL 2 context. Open creates the context, measures the canvas and registers
 * the callbacks with the window's address as user data. From then on the handlers in Events
 * convert positions to canvas pixels and append to m_events, feeding the gesture recogniser on the
 * side, and PollEvents hands the queue over and empties it. MakeRenderer gives the renderer a
 * surface that refers back to the window and uses its context, so the renderer must be gone before
 * the window is destroyed.
 */
#include "platform/web/canvas/canvas_window.h"

#include <emscripten/html5.h>

#include <GLES3/gl3.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/portable/gestures/gesture_recognizer.h"
#include "platform/portable/gl/gles_renderer.h"

namespace sheetlens {

namespace {

// One wheel notch scrolls the list as far as on the desktop.
constexpr float kScrollPixelsPerNotch = 60;

// The renderer draws each frame into its own framebuffer; the canvas shows it when the browser composites
// the page after the frame's callback returns.
class CanvasSurface final : public GlSurface {
  public:
    // Keeps a reference to the window, not a copy of its size, so DrawableSize follows each
    // resize.
    CanvasSurface(EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context, const CanvasWindow& window)
        : m_context(context), m_window(window) {}

    void MakeCurrent() override {
        if (emscripten_webgl_get_current_context() != m_context) {
            emscripten_webgl_make_context_current(m_context);
        }
    }
    std::optional<ScreenSize> DrawableSize() const override { return m_window.DrawableSize(); }
    void Present(unsigned framebuffer, ScreenSize size) override {
        // Framebuffer 0 is the canvas itself. Both rectangles are equal, so pixels are copied one
        // to one and GL_NEAREST loses nothing.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, size.width, size.height, 0, 0, size.width, size.height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        // Without this, later drawing would land on the canvas instead of the renderer's
        // framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }

  private:
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE m_context;
    const CanvasWindow& m_window;
};

// Wheel notches from a wheel event, positive away from the user as a desktop wheel counts them.
float Notches(const EmscriptenWheelEvent& wheel) {
    // Browsers report wheel travel in pixels, lines or pages, positive downwards, hence the minus
    // signs. 100 pixels, 3 lines or 1 page count as one notch: a deltaY of -100 pixels gives +1,
    // which Wheel queues as a scroll of 60.
    switch (wheel.deltaMode) {
        case DOM_DELTA_PIXEL:
            return static_cast<float>(-wheel.deltaY / 100.0);
        case DOM_DELTA_LINE:
            return static_cast<float>(-wheel.deltaY / 3.0);
        default:
            return static_cast<float>(-wheel.deltaY);
    }
}

}  // namespace

// The callbacks see the window through their user data; each returns whether the browser's own handling
// (scrolling the page, zooming it, mouse copies of touches) is to be prevented.
struct CanvasWindow::Events {
    static EM_BOOL Mouse(int type, const EmscriptenMouseEvent* event, void* data) {
        auto& window = *static_cast<CanvasWindow*>(data);
        const glm::vec2 at =
            window.ToPixels(static_cast<double>(event->targetX), static_cast<double>(event->targetY));
        if (window.m_gestures != nullptr) {
            if (event->button == 2 && type != EMSCRIPTEN_EVENT_MOUSEMOVE) {
                window.m_gestures->RightButton(type == EMSCRIPTEN_EVENT_MOUSEDOWN);
            }
            if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) {
                // Scaled from CSS to canvas pixels in the same way as ToPixels: with 800 canvas
                // pixels across a 400 pixel CSS box, a movement of 10 becomes 20.
                window.m_gestures->MouseMoved(
                    static_cast<float>(event->movementX) *
                    (static_cast<float>(window.m_size.width) / static_cast<float>(window.m_cssWidth)));
            }
            // Each mouse event carries the state of Shift, which catches up with a key that
            // changed while the page had no keyboard focus.
            window.m_gestures->ShiftHeld(event->shiftKey != 0);
        }
        if (type == EMSCRIPTEN_EVENT_MOUSEDOWN && event->button == 0) {
            window.m_mouseDown = true;
            window.m_events.push_back({InputKind::PointerDown, at});
        } else if (type == EMSCRIPTEN_EVENT_MOUSEUP && event->button == 0 && window.m_mouseDown) {
            // Releases are listened for on the whole browser window, so the m_mouseDown test drops
            // those whose press did not begin on the canvas.
            window.m_mouseDown = false;
            window.m_events.push_back({InputKind::PointerUp, at});
        } else if (type == EMSCRIPTEN_EVENT_MOUSEMOVE && window.m_mouseDown) {
            window.m_events.push_back({InputKind::PointerMove, at});
        }
        return EM_TRUE;
    }

    static EM_BOOL Wheel(int /*type*/, const EmscriptenWheelEvent* event, void* data) {
        auto& window = *static_cast<CanvasWindow*>(data);
        const float notches = Notches(*event);
        const glm::vec2 at = window.ToPixels(static_cast<double>(event->mouse.targetX),
                                             static_cast<double>(event->mouse.targetY));
        window.m_events.push_back({InputKind::Scroll, at, notches * kScrollPixelsPerNotch});
        if (window.m_gestures != nullptr) {
            window.m_gestures->ShiftHeld(event->mouse.shiftKey != 0);
            window.m_gestures->Wheel(notches);
        }
        return EM_TRUE;
    }

    static EM_BOOL Touch(int type, const EmscriptenTouchEvent* event, void* data) {
        auto& window = *static_cast<CanvasWindow*>(data);
        for (int i = 0; i < event->numTouches; ++i) {
            const EmscriptenTouchPoint& touch = event->touches[i];
            if (touch.isChanged == 0) {
                continue;
            }
            const glm::vec2 at =
                window.ToPixels(static_cast<double>(touch.targetX), static_cast<double>(touch.targetY));
            const glm::vec2 normalised(static_cast<float>(touch.targetX / window.m_cssWidth),
                                       static_cast<float>(touch.targetY / window.m_cssHeight));
            const bool ends = type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL;
            if (window.m_gestures != nullptr) {
                if (type == EMSCRIPTEN_EVENT_TOUCHSTART) {
                    window.m_gestures->FingerDown(touch.identifier, normalised);
                } else if (ends) {
                    window.m_gestures->FingerUp(touch.identifier);
                } else {
                    window.m_gestures->FingerMoved(touch.identifier, normalised);
                }
            }
            // Only a starting touch can claim the pointer, and only while no finger holds it. When
            // that finger lifts, fingers still down do not take over; the next new touch does. If
            // two start in one event, the first in the list wins.
            if (type == EMSCRIPTEN_EVENT_TOUCHSTART && !window.m_pointerTouch) {
                window.m_pointerTouch = touch.identifier;
                window.m_events.push_back({InputKind::PointerDown, at});
            } else if (window.m_pointerTouch == touch.identifier) {
                window.m_events.push_back({ends ? InputKind::PointerUp : InputKind::PointerMove, at});
                if (ends) {
                    window.m_pointerTouch.reset();
                }
            }
        }
        return EM_TRUE;
    }

    static EM_BOOL Key(int type, const EmscriptenKeyboardEvent* event, void* data) {
        auto& window = *static_cast<CanvasWindow*>(data);
        if (std::strcmp(event->key, "Shift") == 0 && window.m_gestures != nullptr) {
            window.m_gestures->ShiftHeld(type == EMSCRIPTEN_EVENT_KEYDOWN);
        }
        if (type == EMSCRIPTEN_EVENT_KEYDOWN && std::strcmp(event->key, "Escape") == 0) {
            // Queued on keydown only, so a press and its release give one Back; a held key that
            // the browser repeats gives more.
            window.m_events.push_back({InputKind::Back});
            return EM_TRUE;
        }
        return EM_FALSE;  // the page's other keys stay the browser's
    }

    static EM_BOOL Blur(int /*type*/, const EmscriptenFocusEvent* /*event*/, void* data) {
        auto& window = *static_cast<CanvasWindow*>(data);
        if (window.m_gestures != nullptr) {
            window.m_gestures->FocusLost();
        }
        // A press whose release went elsewhere ends here rather than dragging on.
        if (window.m_mouseDown || window.m_pointerTouch) {
            // Both are cleared, so a mouseup or touchend arriving later queues no second
            // PointerUp. The position (-1, -1) lies outside the canvas.
            window.m_mouseDown = false;
            window.m_pointerTouch.reset();
            window.m_events.push_back({InputKind::PointerUp, glm::vec2(-1)});
        }
        return EM_FALSE;
    }
};

Result<std::unique_ptr<CanvasWindow>> CanvasWindow::Open(const std::string& selector,
                                                         std::vector<FontFile> fonts) {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_TRUE;
    attributes.stencil = EM_FALSE;
    // Must stay off: OpenGL ES 3 refuses a blit into a multisampled framebuffer, and Present blits
    // into the canvas.
    attributes.antialias = EM_FALSE;
    // Each frame is drawn whole into the renderer's framebuffer and copied over.
    attributes.preserveDrawingBuffer = EM_FALSE;
    attributes.powerPreference = EM_WEBGL_POWER_PREFERENCE_DEFAULT;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
        emscripten_webgl_create_context(selector.c_str(), &attributes);
    if (context <= 0) {
        return Error{"this browser offers no WebGL 2 on the page's canvas"};
    }
    if (emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS) {
        emscripten_webgl_destroy_context(context);
        return Error{"the canvas's WebGL 2 context cannot be used"};
    }
    // The constructor is private, out of std::make_unique's reach. From here on the window owns
    // the context, whereas the error paths above had to destroy it themselves.
    std::unique_ptr<CanvasWindow> window(new CanvasWindow());
    window->m_selector = selector;
    window->m_fonts = std::move(fonts);
    window->m_context = context;
    // Measured before the window is handed out: MakeRenderer and ToPixels read m_size, and the
    // first PollEvents then reports Resized only if the canvas has changed since.
    window->FollowSize();
    window->Register();
    return window;
}

// Takes back each callback that Register set, on the same targets, by setting a null one. The
// browser holds this window's bare address, so a callback left behind would run on freed memory.
// The two lists must be kept in step.
CanvasWindow::~CanvasWindow() {
    const char* target = m_selector.c_str();
    emscripten_set_mousedown_callback(target, nullptr, EM_TRUE, nullptr);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_set_wheel_callback(target, nullptr, EM_TRUE, nullptr);
    emscripten_set_touchstart_callback(target, nullptr, EM_TRUE, nullptr);
    emscripten_set_touchmove_callback(target, nullptr, EM_TRUE, nullptr);
    emscripten_set_touchend_callback(target, nullptr, EM_TRUE, nullptr);
    emscripten_set_touchcancel_callback(target, nullptr, EM_TRUE, nullptr);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    if (m_context > 0) {
        emscripten_webgl_destroy_context(static_cast<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE>(m_context));
    }
}

void CanvasWindow::Register() {
    const char* target = m_selector.c_str();
    // Presses start on the canvas; their moves and releases are followed wherever the mouse goes.
    emscripten_set_mousedown_callback(target, this, EM_TRUE, &Events::Mouse);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, &Events::Mouse);
    emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, &Events::Mouse);
    emscripten_set_wheel_callback(target, this, EM_TRUE, &Events::Wheel);
    emscripten_set_touchstart_callback(target, this, EM_TRUE, &Events::Touch);
    emscripten_set_touchmove_callback(target, this, EM_TRUE, &Events::Touch);
    emscripten_set_touchend_callback(target, this, EM_TRUE, &Events::Touch);
    emscripten_set_touchcancel_callback(target, this, EM_TRUE, &Events::Touch);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, &Events::Key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, &Events::Key);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, &Events::Blur);
}

bool CanvasWindow::FollowSize() {
    double cssWidth = 0;
    double cssHeight = 0;
    emscripten_get_element_css_size(m_selector.c_str(), &cssWidth, &cssHeight);
    const double ratio = emscripten_get_device_pixel_ratio();
    // A hidden canvas can measure 0 x 0; the floor of 1 keeps the divisions in ToPixels and Touch
    // valid.
    m_cssWidth = std::max(cssWidth, 1.0);
    m_cssHeight = std::max(cssHeight, 1.0);
    const ScreenSize size{std::max(1, static_cast<int>(std::lround(m_cssWidth * ratio))),
                          std::max(1, static_cast<int>(std::lround(m_cssHeight * ratio)))};
    // The CSS size above is stored even when this returns early: 800 CSS pixels at ratio 1 and 400
    // at ratio 2 are the same 800 canvas pixels, yet ToPixels needs the new divisor.
    if (size == m_size) {
        return false;
    }
    m_size = size;
    emscripten_set_canvas_element_size(m_selector.c_str(), size.width, size.height);
    return true;
}

// With 800 canvas pixels across 400 CSS pixels, a cssX of 100 gives 200. Nothing is clamped, so a
// position past the edge gives coordinates below 0 or beyond m_size.
glm::vec2 CanvasWindow::ToPixels(double cssX, double cssY) const {
    return {static_cast<float>(cssX * m_size.width / m_cssWidth),
            static_cast<float>(cssY * m_size.height / m_cssHeight)};
}

Result<std::unique_ptr<Renderer>> CanvasWindow::MakeRenderer() {
    Result<std::unique_ptr<GlesRenderer>> made = GlesRenderer::Create(
        std::make_unique<CanvasSurface>(static_cast<EMSCRIPTEN_WEBGL_CONTEXT_HANDLE>(m_context), *this),
        m_size, std::make_unique<FontFileList>(m_fonts));
    if (!made) {
        return Error{made.error()};
    }
    return std::unique_ptr<Renderer>(std::move(made).value());
}

std::vector<InputEvent> CanvasWindow::PollEvents() {
    // Resizes, orientation changes and a changed pixel ratio (zoom, another screen) all show here.
    if (FollowSize()) {
        // FollowSize has already stored the new size, so whoever handles Resized reads it from
        // DrawableSize. The event comes after the input queued since the last poll.
        m_events.push_back({InputKind::Resized});
    }
    return std::exchange(m_events, {});
}

}  // namespace sheetlens
