#pragma once

// sheetlens view: the main scene in a window, with a camera, mouse and touch input, and optionally the
// sample catalog served in-process (--demo) and a script played in the window (--script).

#include <iosfwd>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "command.h"
#include "engine/engine.h"
#include "platform/gestures.h"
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

// Hands the window's events to the platform's gestures, so pinch and twist reach the model; gestures
// of another kind are left alone. The gestures must outlive the window's last PollEvents.
void FeedGestures(Window& window, Gestures* gestures);

extern const Command kViewCommand;

int RunView(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
