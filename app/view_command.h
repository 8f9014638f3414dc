#pragma once

// sheetlens view: the main scene in a window, with a camera, mouse and touch input, and optionally the
// sample catalog served in-process (--demo) and a script played in the window (--script).

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"
#include "engine/engine.h"
#include "platform/gestures.h"
#include "platform/input.h"
#include "pointer_input.h"

namespace sheetlens {

// Hands the window's events to the platform's gestures, so pinch and twist reach the model; gestures
// of another kind are left alone. The gestures must outlive the window's last PollEvents.
void FeedGestures(Window& window, Gestures* gestures);

extern const Command kViewCommand;

int RunView(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
