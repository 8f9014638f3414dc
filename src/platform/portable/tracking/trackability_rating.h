#pragma once

// How well a picture will track with the OpenCV engine's features: see TrackabilityRating.

#include "platform/image.h"
#include "platform/result.h"
#include "platform/tracking.h"

namespace sheetlens {

// An error when the picture is not a non-empty RGBA8 picture.
Result<TrackabilityRating> RateTrackability(const Image& picture);

}  // namespace sheetlens
