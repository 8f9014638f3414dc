#pragma once

// Whether bytes hold a video the player can show, without a file: FFmpeg reads them from memory,
// finds the video stream, opens its decoder and decodes the first frame.

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace sheetlens {

struct VideoProbe {
    int width = 0;
    int height = 0;
    // 0 when the container does not say.
    double durationSeconds = 0.0;
    std::string codec;
};

// An error that says what failed (no container, no video stream, no decoder, no frame). Runs on the
// calling thread; the bytes are not kept.
Result<VideoProbe> ProbeVideo(std::span<const std::uint8_t> bytes);

}  // namespace sheetlens
