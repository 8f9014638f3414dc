#pragma once

// The checks on the marker pictures themselves: how well each will track (the score of
// `sheetlens target rate`), and pairs so alike that the camera recognises one as the other, found by
// showing each picture to a tracker that holds all the others.

#include <string>
#include <utility>
#include <vector>

#include "lint/catalog_checks.h"
#include "lint/link_checks.h"

namespace sheetlens {

struct MarkerCheckOptions {
    // Trackability scores below this are reported.
    int minScore = 40;
};

// What the checks measured of each marker picture, for the report page.
struct MarkerPictureReport {
    std::string url;
    // 0 to 100, or -1 when the picture could not be rated.
    int score = -1;
    std::vector<std::string> reasons;
    // Camera views of the marker shown to the tracker, and those it found the marker in.
    int views = 0;
    int viewsFound = 0;
};

struct MarkerCheckReport {
    std::vector<MarkerPictureReport> pictures;
    // Marker picture links the camera takes for one another, the earlier row's first.
    std::vector<std::pair<std::string, std::string>> alike;
};

// `markerLinks` are the catalog's marker picture links; those without a picture in `pictures` are skipped.
void CheckMarkerPictures(const std::vector<ContentLink>& markerLinks, const MarkerPictures& pictures,
                         const MarkerCheckOptions& options, LintFindings& findings,
                         MarkerCheckReport* report = nullptr);

}  // namespace sheetlens
