/*
 * Opens an SdlWindow and hands it through the C entry point as a pointer to the Window interface,
 * or passes on the error text.
 */
#include "platform/desktop/display/display_module.h"

#include "platform/desktop/window/sdl_window.h"

extern "C" __attribute__((visibility("default"))) void sheetlens_display_window(
    const char* title, int width, int height, sheetlens::Result<std::unique_ptr<sheetlens::Window>>* out) {
    auto opened = sheetlens::SdlWindow::Open(title, {width, height});
    if (opened) {
        *out = std::unique_ptr<sheetlens::Window>(std::move(opened).value());
    } else {
        *out = sheetlens::Error{opened.error()};
    }
}
