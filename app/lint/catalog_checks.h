#pragma once

// The checks of the catalog checker that need nothing but the two table texts: how they parse, their
// headers, each row's cells against what its content needs, and the rows against each other (numbers,
// categories, cache names, target names). Also lists the content links that the link checks fetch.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "lint/lint_findings.h"
#include "platform/locale.h"
#include "platform/storage_layout.h"

namespace sheetlens {

struct TableCheckOptions {
    // For float cells without a ".", as the viewer's device reads them.
    NumberFormat numbers;
    VideoLinkRules videoRules;
    // The marker table of the viewer's local copy, to find rows whose Version went down.
    std::optional<std::string> localMarkers;
};

enum class TableRead : std::uint8_t {
    Unread,   // no records: the text is no table the reader takes
    Refused,  // the viewer refuses it for some cells; the records hold the rest of the table
    Read,     // as the viewer reads it
};

// The records of both tables as the viewer reads them (a refused table's without its refused cells).
struct LintCatalog {
    std::vector<SpreadsheetContentMetadata> markers;
    std::vector<CategoryMetadata> categories;
    TableRead markersTable = TableRead::Unread;
    TableRead categoriesTable = TableRead::Unread;
    // The viewer reads the table (TableRead::Read).
    bool markersRead = false;
    bool categoriesRead = false;
};

LintCatalog CheckTables(std::string_view markersText, std::string_view categoriesText,
                        const TableCheckOptions& options, LintFindings& findings);

enum class LinkKind : std::uint8_t { MarkerPicture, Picture, CategoryPicture, Audio, Video, Package };

struct LinkUse {
    LintTable table = LintTable::Markers;
    int row = 0;
    std::string column;
};

// One http(s) content link and every cell that names it.
struct ContentLink {
    std::string url;
    LinkKind kind = LinkKind::Picture;
    std::vector<LinkUse> uses;
};

// The http(s) content links of the catalog, each once per kind, in table order.
std::vector<ContentLink> ContentLinks(const LintCatalog& catalog);

// The asset a package link names, as the model presenter takes it: the last "/"-piece of the link
// escaped as a URI string.
std::string PackageAssetName(std::string_view link);

}  // namespace sheetlens
