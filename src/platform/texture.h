#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/image.h"

namespace sheetlens {

// Pixels the renderer can draw. `revision` grows with every change, so a renderer re-uploads only
// what changed.
struct Texture {
    Image image;
    std::uint64_t revision = 0;
    std::string name;

    int width() const { return image.width; }
    int height() const { return image.height; }
    void Replace(Image next) {
        image = std::move(next);
        ++revision;
    }
};

}  // namespace sheetlens
