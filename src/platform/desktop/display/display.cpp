/*
 * Both functions look up a C entry point by name, cast it to the type declared in display_module.h
 * and let it write its result through a pointer. A failed lookup returns the loader's error
 * unchanged.
 */
#include "platform/desktop/display/display.h"

#include "platform/desktop/display/display_module.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {

Result<std::unique_ptr<Renderer>> OpenOffscreenRenderer(ScreenSize size) {
    Result<void*> entry = LoadBackendEntry("offscreen", "sheetlens_display_offscreen");
    if (!entry) {
        return Error{entry.error()};
    }
    // Starts as an error, so an entry that returns without writing `out` yields a failure, not a
    // success holding null.
    Result<std::unique_ptr<Renderer>> out = Error{"the display module made no renderer"};
    reinterpret_cast<decltype(&sheetlens_display_offscreen)> (*entry)(size.width, size.height, &out);
    return out;
}

Result<std::unique_ptr<Window>> OpenWindow(const std::string& title, ScreenSize size) {
    Result<void*> entry = LoadBackendEntry("display", "sheetlens_display_window");
    if (!entry) {
        return Error{entry.error()};
    }
    Result<std::unique_ptr<Window>> out = Error{"the display module made no window"};
    reinterpret_cast<decltype(&sheetlens_display_window)> (*entry)(title.c_str(), size.width, size.height,
                                                                   &out);
    return out;
}

}  // namespace sheetlens
