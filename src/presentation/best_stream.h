#pragma once

// Which rendition of a hosted video the cache step downloads.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "platform/video.h"

namespace sheetlens {

// The cache step sets no ceiling: both maxima are the largest 32-bit integer.
inline constexpr int kNoStreamLimit = std::numeric_limits<std::int32_t>::max();

// The stream of highest resolution among those whose resolution is not above `maxResolution` and
// whose audio bit rate is known and not above `maxAudioBitrate`. Equal resolutions go to the higher
// audio bit rate; a full tie goes to the later stream in the list. None when no stream qualifies.
std::optional<VideoStream> PickBestStream(std::span<const VideoStream> streams, int maxResolution,
                                          int maxAudioBitrate);

}  // namespace sheetlens
