#pragma once

// The catalog checker as a whole: the table checks, then (unless offline) the link checks, then the
// marker picture checks, over two table texts already in hand. `sheetlens lint` fetches the texts and
// writes the report; tests and benchmarks call this directly.

#include <optional>
#include <string>

#include "lint/catalog_checks.h"
#include "lint/link_checks.h"
#include "lint/marker_checks.h"

namespace sheetlens {

enum class LinkFetching : std::uint8_t { Online, Offline };

struct LintRequest {
    std::string markersText;
    std::string categoriesText;
    TableCheckOptions tables;
    LinkFetching fetching = LinkFetching::Online;
    LinkCheckOptions links;
    MarkerCheckOptions markerPictures;
    // The viewer's data directory: offline, the marker pictures cached there are checked.
    std::optional<std::string> dataDirectory;
};

struct LintOutcome {
    LintCatalog catalog;
    LintFindings findings;
    MarkerCheckReport markers;
    // The marker pictures that were fetched (or read from the cache) and decoded.
    MarkerPictures markerPictures;
    // The content and category pictures that were fetched, as thumbnails; with previews asked for, the
    // videos' first pictures and the models' drawings too.
    MarkerPictures contentPictures;
    // Why the models could not be drawn (no GL context), when previews were asked for; else empty.
    std::string modelPreviewsMissing;
};

// `services` needs a codec always, and downloads and a clock unless offline. With previews asked for
// (`request.links.previews`) and no model renderer in `services`, models are drawn off screen.
LintOutcome LintCatalogTexts(const LintRequest& request, const LinkCheckServices& services);

}  // namespace sheetlens
