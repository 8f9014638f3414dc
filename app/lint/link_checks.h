#pragma once

// The checks that fetch each content link: its status, then whether a picture decodes, a video opens
// and a package holds the asset its link names, and whether a file is absurdly large.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lint/catalog_checks.h"
#include "lint/model_preview.h"
#include "platform/asset_packages.h"
#include "platform/clock.h"
#include "platform/downloads.h"
#include "platform/image.h"
#include "platform/picture_codec.h"
#include "platform/video.h"

namespace sheetlens {

struct LinkCheckServices {
    DownloadService* downloads = nullptr;
    const PictureCodec* codec = nullptr;
    const Clock* clock = nullptr;
    // None: video-hosting links cannot be fetched.
    const VideoLinkResolver* resolver = nullptr;
    // Draws the models of packages for their previews; none: models get no preview.
    ModelPreviewRenderer* modelPreviews = nullptr;
    // Packages are read within the viewer's limits.
    AssetPackageLimits packageLimits;
};

struct LinkCheckOptions {
    // A link that has not finished by then is given up.
    double timeoutSeconds = 30.0;
    // Links fetched at a time.
    int parallel = 4;
    VideoLinkRules videoRules;
    // Previews of videos (their first picture) and models (drawn) as well as of pictures, for the report
    // page: decoding and drawing them takes time that the other reports need not spend.
    bool previews = false;
    // Called after every link with the links done so far and the total.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Decoded marker pictures by link, for the marker picture checks.
using MarkerPictures = std::map<std::string, Image, std::less<>>;

// Fetches every link once, adds a finding for each cell that names a link that fails, and keeps the
// marker pictures that decode (and, given `contentPictures`, thumbnails of the other pictures, and with
// `options.previews` of the videos' first pictures and of the models, by link). Pumps the
// download service itself and waits between pumps: a tool of its own, outside the viewer's frame loop.
void CheckLinks(const std::vector<ContentLink>& links, const LinkCheckServices& services,
                const LinkCheckOptions& options, LintFindings& findings, MarkerPictures& markerPictures,
                MarkerPictures* contentPictures = nullptr);

}  // namespace sheetlens
