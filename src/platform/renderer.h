#pragma once

// The renderer with its window (or off-screen surface). It draws one frame when asked and reads the
// drawn screen back for snapshots and recordings. Main loop only; failures come back as results.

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
};

}  // namespace sheetlens
