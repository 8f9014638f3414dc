#pragma once

// The size of a PNG or JPEG picture read from its header alone, so that a picture too large to decode is
// refused before any pixel memory is taken.

#include <cstdint>
#include <span>

#include "platform/result.h"

namespace sheetlens {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t Pixels() const { return std::uint64_t{width} * height; }
};

// A picture the default codec refuses to decode: 64 megapixels.
inline constexpr std::uint64_t kDefaultMaxPicturePixels = 64'000'000;

// PNG: the IHDR chunk that must follow the signature. JPEG: the first start-of-frame segment, walking
// the segments before it by their lengths and skipping stray bytes between them, as decoders do. Anything
// else, a header cut short or a zero size is an error. Reads nothing past `bytes`.
Result<PictureSize> ReadPictureSize(std::span<const std::uint8_t> bytes);

}  // namespace sheetlens
