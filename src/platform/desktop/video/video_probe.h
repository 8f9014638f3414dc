#pragma once

// Whether bytes hold a video the player shows, without a file: the player's own opening rules
// (containers, stream, decoder, picture sizes) on the bytes in memory, then the first picture decoded.

#include <cstdint>
#include <span>
#include <string>

#include "platform/desktop/video/video_player_settings.h"
#include "platform/result.h"

namespace sheetlens {

struct VideoProbe {
    int width = 0;
    int height = 0;
    // 0 when the container does not say.
    double durationSeconds = 0.0;
    std::string codec;
};

// An error that says what the player would refuse (no allowed container, no video stream, no decoder,
// a picture too large, no picture that decodes). Runs on the calling thread; the bytes are not kept.
Result<VideoProbe> ProbeVideo(std::span<const std::uint8_t> bytes, const VideoPlayerSettings& settings = {});

}  // namespace sheetlens
