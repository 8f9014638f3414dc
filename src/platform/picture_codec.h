#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// PNG and JPEG in and out, and DXT1 block compression. Stateless; failures come back as errors.
class PictureCodec {
  public:
    virtual ~PictureCodec() = default;

    // PNG or JPEG bytes into RGBA8 pixels.
    virtual Result<Image> Decode(std::span<const std::uint8_t> encoded) const = 0;
    virtual Result<std::vector<std::uint8_t>> EncodePng(const Image& image) const = 0;
    // RGBA8 pixels as a 24-bit RGB PNG: the alpha channel is dropped.
    virtual Result<std::vector<std::uint8_t>> EncodePngRgb(const Image& image) const = 0;
    // quality 0 to 100
    virtual Result<std::vector<std::uint8_t>> EncodeJpeg(const Image& image, int quality) const = 0;
    // RGBA8 into DXT1 blocks of the same width and height (partial edge blocks are padded).
    virtual Result<Image> CompressDxt1(const Image& image) const = 0;
};

}  // namespace sheetlens
