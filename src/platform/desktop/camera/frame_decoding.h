#pragma once

// The picture formats webcams deliver, into RGBA8: packed YUYV (4:2:2) and Motion-JPEG (each frame a
// JPEG, decoded by FFmpeg's mjpeg decoder).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// `bytes` holds `height` rows of `stride` bytes, each starting with `width` pixels as Y0 U Y1 V pairs
// (BT.601, limited range). An odd width's last pixel shares its pair's colour. An error when `bytes`
// is too short for the size.
Result<Image> YuyvToRgba(std::span<const std::uint8_t> bytes, int width, int height, std::size_t stride);

class MjpegDecoder {
  public:
    static Result<MjpegDecoder> Create();

    MjpegDecoder(MjpegDecoder&&) noexcept;
    MjpegDecoder& operator=(MjpegDecoder&&) noexcept;
    ~MjpegDecoder();

    // One frame; an error for bytes that are not a JPEG picture.
    Result<Image> Decode(std::span<const std::uint8_t> jpeg);

  private:
    struct Codec;
    explicit MjpegDecoder(std::unique_ptr<Codec> codec);

    std::unique_ptr<Codec> m_codec;
};

}  // namespace sheetlens
