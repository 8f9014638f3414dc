#pragma once

// Where a marker picture's corner features are, and where they are missing, drawn over the picture:
// the tracker finds a marker by those features, so bare parts of the print are parts it cannot see.

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

struct MarkerHeatMap {
    // The picture dimmed and greyed, at most kHeatMapSide on a side, with an 8x8 grid of cells tinted
    // red (no features), orange (few) or green (as many as the average cell or more), and a dot on each
    // feature. RGBA8.
    Image image;
    int features = 0;
    // Cells of the 64 that hold no feature.
    int emptyCells = 0;
};

inline constexpr int kHeatMapSide = 512;
inline constexpr int kHeatMapGrid = 8;

// An error when the picture is not a non-empty RGBA8 picture.
Result<MarkerHeatMap> DrawMarkerHeatMap(const Image& picture);

}  // namespace sheetlens
