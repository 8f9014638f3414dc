/*
 * Bridges C-named entry points to the C++ factories: each one makes its object, then moves it into
 * `out` as a pointer to the interface, or puts the error there. The unmangled names and default
 * visibility let a loader find the functions by string.
 */
#include "platform/desktop/display/display_module.h"

#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/desktop/window/sdl_window.h"

extern "C" __attribute__((visibility("default"))) void sheetlens_display_offscreen(
    int width, int height, sheetlens::Result<std::unique_ptr<sheetlens::Renderer>>* out) {
    auto made = sheetlens::MakeOffscreenRenderer({width, height});
    if (made) {
        *out = std::unique_ptr<sheetlens::Renderer>(std::move(made).value());
    } else {
        *out = sheetlens::Error{made.error()};
    }
}

extern "C" __attribute__((visibility("default"))) void sheetlens_display_window(
    const char* title, int width, int height, sheetlens::Result<std::unique_ptr<sheetlens::Window>>* out) {
    auto opened = sheetlens::SdlWindow::Open(title, {width, height});
    if (opened) {
        *out = std::unique_ptr<sheetlens::Window>(std::move(opened).value());
    } else {
        *out = sheetlens::Error{opened.error()};
    }
}
