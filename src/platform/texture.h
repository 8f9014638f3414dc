#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/image.h"

namespace sheetlens {

// How a texture is sampled, as glTF's samplers say it (the same values as OpenGL's).
enum class TextureWrap : std::uint8_t { ClampToEdge, Repeat, MirroredRepeat };
enum class TextureFilter : std::uint8_t {
    Nearest,
    Linear,
    // Minification only; the renderer makes the mip levels they read.
    NearestMipmapNearest,
    LinearMipmapNearest,
    NearestMipmapLinear,
    LinearMipmapLinear,
};

struct TextureSampler {
    TextureFilter magFilter = TextureFilter::Linear;
    TextureFilter minFilter = TextureFilter::Linear;
    TextureWrap wrapS = TextureWrap::ClampToEdge;  // across, u
    TextureWrap wrapT = TextureWrap::ClampToEdge;  // down, v

    bool UsesMipmaps() const { return minFilter > TextureFilter::Linear; }
    bool operator==(const TextureSampler&) const = default;
};

// Pixels the renderer can draw, row 0 the picture's top: texture coordinate (0, 0) is the top-left
// corner and v grows downwards, as in glTF. `revision` grows with every change, so a renderer
// re-uploads only what changed; the sampler is taken with the pixels.
struct Texture {
    Image image;
    std::uint64_t revision = 0;
    std::string name;
    // Pictures and video frames are drawn once across, their edges clamped; models' samplers vary.
    TextureSampler sampler;

    int width() const { return image.width; }
    int height() const { return image.height; }
    void Replace(Image next) {
        image = std::move(next);
        ++revision;
    }
};

}  // namespace sheetlens
