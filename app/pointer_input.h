#pragma once

// Window input as the scenes take it, on every platform's window: presses, drags, wheels and the back key
// become clicks, scrolls and back presses on the scene's canvas.

#include <glm/vec2.hpp>

#include "engine/engine.h"
#include "platform/input.h"

namespace sheetlens {

// Turns window input into clicks, scrolls and back presses on the scene's canvas. A press and release
// within a few pixels is a click at the press; a drag scrolls the list under the press.
class PointerInput {
  public:
    // Handles one event for a screen of `screen` pixels; returns false for Quit.
    bool Handle(Engine& engine, const InputEvent& event, ScreenSize screen);

  private:
    glm::vec2 m_down{0};
    glm::vec2 m_last{0};
    bool m_pressed = false;
    bool m_dragged = false;
};

// What the device's back key (Escape on a desktop) does: presses the back button of the screen shown, if
// a tap would reach it; false when there is none.
bool PressBack(Engine& engine, ScreenSize screen);

}  // namespace sheetlens
