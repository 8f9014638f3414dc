#pragma once

#include <cstdint>
#include <vector>

namespace sheetlens {

enum class PixelFormat : std::uint8_t {
    Rgba8,  // 4 bytes a pixel, rows top to bottom
    Dxt1,   // 8 bytes a 4x4 block, blocks row by row; width and height are the picture's own
};

// Pixels in memory. The unit the codecs, textures and the renderer exchange.
struct Image {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Rgba8;
    std::vector<std::uint8_t> pixels;

    bool empty() const { return width == 0 || height == 0; }
};

}  // namespace sheetlens
