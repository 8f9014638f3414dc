#pragma once

// The entry points of the modules that draw, loaded only by runs that draw: the GL renderer off screen
// (libsheetlens_offscreen.so) and the SDL window (libsheetlens_display.so). Each fills `out`; the caller
// owns what it holds.

#include <memory>

#include "platform/input.h"
#include "platform/renderer.h"

extern "C" {
void sheetlens_display_offscreen(int width, int height,
                                 sheetlens::Result<std::unique_ptr<sheetlens::Renderer>>* out);
void sheetlens_display_window(const char* title, int width, int height,
                              sheetlens::Result<std::unique_ptr<sheetlens::Window>>* out);
}
