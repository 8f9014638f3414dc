/*
 * Makes the off-screen renderer at the given size and hands it out as a pointer to the Renderer
 * interface, or passes on the error.
 */
#include "platform/desktop/display/display_module.h"

#include "platform/desktop/gl/egl_offscreen.h"

extern "C" __attribute__((visibility("default"))) void sheetlens_display_offscreen(
    int width, int height, sheetlens::Result<std::unique_ptr<sheetlens::Renderer>>* out) {
    auto made = sheetlens::MakeOffscreenRenderer({width, height});
    if (made) {
        *out = std::unique_ptr<sheetlens::Renderer>(std::move(made).value());
    } else {
        *out = sheetlens::Error{made.error()};
    }
}
