#pragma once

// The off-screen GL backend: an OpenGL ES 3 context on Mesa's surfaceless EGL platform (no display,
// no window system), drawing into the renderer's framebuffer object. Headless runs and tests use it.

#include <memory>

#include "platform/portable/gl/gles_renderer.h"

namespace sheetlens {

// A renderer of `size` that draws off screen, or an error saying why no context could be made.
Result<std::unique_ptr<GlesRenderer>> MakeOffscreenRenderer(ScreenSize size,
                                                            const std::string& fontPath = kDefaultFontPath);

}  // namespace sheetlens
