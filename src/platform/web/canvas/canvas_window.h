#pragma once

// The page's canvas as the viewer's window: a WebGL 2 context (OpenGL ES 3) the GL renderer draws
// into, sized to the canvas's CSS box times the device pixel ratio (followed on every poll, so resizes,
// orientation changes and zoom all reach it), and the browser's mouse, touch, wheel and key events as
// the window's input in the renderer's pixels. The first finger down and the left mouse button give the
// pointer events; every finger, the wheel, the right button and Shift go to the gesture recogniser the
// caller hands in. Main loop only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "platform/input.h"
#include "platform/portable/text/font_source.h"
#include "platform/result.h"

namespace sheetlens {

class GestureRecognizer;

class CanvasWindow final : public Window {
  public:
    // The canvas the CSS selector names; an error when the browser offers no WebGL 2 there.
    static Result<std::unique_ptr<CanvasWindow>> Open(const std::string& selector,
                                                      std::vector<FontFile> fonts);
    ~CanvasWindow() override;
    CanvasWindow(const CanvasWindow&) = delete;
    CanvasWindow& operator=(const CanvasWindow&) = delete;

    Result<std::unique_ptr<Renderer>> MakeRenderer() override;
    std::vector<InputEvent> PollEvents() override;
    // Where pinch and twist go; nullptr: nowhere. It must outlive the window or be taken back first.
    void FeedGestures(GestureRecognizer* gestures) { m_gestures = gestures; }

    ScreenSize DrawableSize() const { return m_size; }

    // The browser's events, from the callbacks (canvas_window.cpp).
    struct Events;

  private:
    CanvasWindow() = default;
    // Sizes the canvas's backing store to its CSS box and the device pixel ratio; true when it changed.
    bool FollowSize();
    glm::vec2 ToPixels(double cssX, double cssY) const;
    void Register();

    std::string m_selector;
    std::vector<FontFile> m_fonts;
    std::intptr_t m_context = 0;
    ScreenSize m_size;
    double m_cssWidth = 1;
    double m_cssHeight = 1;
    std::vector<InputEvent> m_events;
    GestureRecognizer* m_gestures = nullptr;
    // The touch that gives the pointer events, by the browser's identifier.
    std::optional<long> m_pointerTouch;
    bool m_mouseDown = false;
};

}  // namespace sheetlens
