#pragma once

// The checks on the marker pictures themselves: how well each will track (the score of
// `sheetlens target rate`), and pairs so alike that the camera recognises one as the other, found by
// showing each picture to a tracker that holds all the others.

#include <vector>

#include "lint/catalog_checks.h"
#include "lint/link_checks.h"

namespace sheetlens {

struct MarkerCheckOptions {
    // Trackability scores below this are reported.
    int minScore = 40;
};

// `markerLinks` are the catalog's marker picture links; those without a picture in `pictures` are skipped.
void CheckMarkerPictures(const std::vector<ContentLink>& markerLinks, const MarkerPictures& pictures,
                         const MarkerCheckOptions& options, LintFindings& findings);

}  // namespace sheetlens
