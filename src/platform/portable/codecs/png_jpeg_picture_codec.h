#pragma once

#include <cstdint>

#include "platform/picture_codec.h"
#include "platform/picture_header.h"

namespace sheetlens {

// PNG through libpng, JPEG through libjpeg-turbo, DXT1 through libsquish (range fit: fast, and good
// enough for marker and content pictures). Only PNG and JPEG signatures are decoded; anything else, and
// any picture the decoder rejects, is an error. Gamma and colour-profile chunks are ignored: pixels come
// back as stored. Pictures up to 256x256 are compressed on the calling thread; libsquish spreads larger
// ones over OpenMP threads and returns when it is done (OMP_NUM_THREADS=1 keeps those on the calling
// thread too).
class PngJpegPictureCodec final : public PictureCodec {
  public:
    // Pictures whose header names more pixels than `maxPixels` are refused before any decoding.
    explicit PngJpegPictureCodec(std::uint64_t maxPixels = kDefaultMaxPicturePixels)
        : m_maxPixels(maxPixels) {}

    Result<Image> Decode(std::span<const std::uint8_t> encoded) const override;
    // The same, but a JPEG whose longer side is well over `longerSide` is decoded at the smallest of
    // 1/8, 1/4 or 1/2 of its size that still has at least that side, for a fraction of the work and
    // memory; PNG pictures, and `longerSide` 0, decode at full size. For callers that shrink anyway.
    Result<Image> DecodeAtLeast(std::span<const std::uint8_t> encoded, int longerSide) const;
    // Alpha is kept.
    Result<std::vector<std::uint8_t>> EncodePng(const Image& image) const override;
    Result<std::vector<std::uint8_t>> EncodePngRgb(const Image& image) const override;
    // JPEG has no alpha: the colour channels are written as they are.
    Result<std::vector<std::uint8_t>> EncodeJpeg(const Image& image, int quality) const override;
    // DXT1 keeps pixels with alpha below 128 as fully transparent, the rest as opaque.
    Result<Image> CompressDxt1(const Image& image) const override;

  private:
    std::uint64_t m_maxPixels;
};

}  // namespace sheetlens
