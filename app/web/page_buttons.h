#pragma once

// The buttons a user could press now, told to the page as `window.sheetlens.buttons`: one {name, x, y}
// for each active, interactable button that a click at the centre of its visible part reaches, in
// canvas pixels, so that browser tests click where the user would.

#include "engine/engine.h"
#include "platform/renderer.h"

namespace sheetlens {

void TellPageButtons(Engine& engine, ScreenSize screen);

}  // namespace sheetlens
