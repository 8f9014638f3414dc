#pragma once

// How well a picture will track, rated before it is printed: a 0 to 100 score and the reasons behind it.
// Three things make a marker: many corner features (feature count), features all over the picture rather
// than in one part (spread), and features unlike each other, since repeated patterns match each other as
// well as the camera's view (repetitiveness).

#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

struct TrackabilityRating {
    // 0 (untrackable) to 100; a weighted geometric mean of the three part scores, so one poor part
    // pulls the whole score down.
    int score = 0;
    // Corner features found on the picture at the tracker's working size.
    int featureCount = 0;
    // Share of the picture's 8x8 grid cells that hold features, 0 to 1.
    double spread = 0.0;
    // Share of features with a look-alike elsewhere in the picture, 0 to 1.
    double repetitiveness = 0.0;
    // One line per part, saying what was measured and whether it is good.
    std::vector<std::string> reasons;
};

// An error when the picture is not a non-empty RGBA8 picture.
Result<TrackabilityRating> RateTrackability(const Image& picture);

}  // namespace sheetlens
