#pragma once

// Drawing for the app: the GL renderer off screen and the SDL window, from the display module, which
// is loaded on the first call so that runs which draw nothing never load GL or SDL.

#include <memory>
#include <string>

#include "platform/input.h"
#include "platform/renderer.h"

namespace sheetlens {

// An error when the module cannot be loaded or no GL context can be made.
Result<std::unique_ptr<Renderer>> OpenOffscreenRenderer(ScreenSize size);
// An error when the module cannot be loaded or no window can be opened.
Result<std::unique_ptr<Window>> OpenWindow(const std::string& title, ScreenSize size);

}  // namespace sheetlens
