#pragma once

// The entry points of the display module (libsheetlens_display.so): the GL renderer off screen and the
// SDL window, loaded only by runs that draw. Each fills `out`; the caller owns what it holds.

#include <memory>

#include "platform/input.h"
#include "platform/renderer.h"

extern "C" {
void sheetlens_display_offscreen(int width, int height,
                                 sheetlens::Result<std::unique_ptr<sheetlens::Renderer>>* out);
void sheetlens_display_window(const char* title, int width, int height,
                              sheetlens::Result<std::unique_ptr<sheetlens::Window>>* out);
}
