#pragma once

// The renderer with its window (or off-screen surface). It draws one frame when asked and reads the
// drawn screen back for snapshots and recordings. Main loop only; failures come back as results.

#include <functional>
#include <utility>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

struct ScreenSize {
    int width = 0;
    int height = 0;

    bool operator==(const ScreenSize&) const = default;
};

class Renderer {
  public:
    virtual ~Renderer() = default;

    // Draws and presents one frame.
    virtual void RenderFrame() = 0;
    // The last drawn frame as RGBA8 with opaque alpha, rows top to bottom, the screen's size.
    virtual Result<Image> ReadScreenPixels() = 0;
    // In pixels; may change between frames (rotation, window resize).
    virtual ScreenSize Size() const = 0;

    // ---- Read-back of the AR view for recordings ----
    // The AR view is the camera picture with the AR content on it, without the UI overlay.
    using ReadbackHandler = std::function<void(Result<Image> pixels)>;
    // Asks for the AR view of the next RenderFrame as RGBA8 with opaque alpha, rows top to bottom, scaled
    // to `size` (the screen's size when zero). The frame must not wait for it: the pixels come to
    // `onPixels` on the main loop, inside a later RenderFrame, once the copy has finished. A renderer
    // destroyed with requests pending drops them uncalled.
    //
    // This fallback answers at once with the screen as last drawn, UI included, at the screen's size; a
    // renderer that can copy without stalling overrides it.
    virtual void RequestArViewReadback(ScreenSize /*size*/, ReadbackHandler onPixels) {
        onPixels(ReadScreenPixels());
    }
};

}  // namespace sheetlens
