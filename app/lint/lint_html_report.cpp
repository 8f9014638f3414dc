/*
 * Writes the outcome of a check as one HTML page that carries its own style sheet and holds its
 * pictures as base64 PNG data, so it can be passed on as a single file. WriteHtmlReport sends the
 * page to the stream from top to bottom: the totals, findings about whole tables and headers,
 * look-alike markers, then a card for each marker row and each category row. Cards find their
 * pictures and ratings by the link text in the row and their findings by table and sheet row. Text
 * from the sheet goes through Escape on its way out. Thumbnail is also what the link checks use to
 * shrink the pictures they keep.
 */
#include "lint/lint_html_report.h"

#include <algorithm>
#include <map>
#include <ostream>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "lint/marker_heat_map.h"

namespace sheetlens {
namespace {

// Equal to the max-width and max-height of the figure pictures in the style sheet, so a picture of
// this size is shown without being scaled down further.
constexpr int kThumbnailSide = 220;

// Cells and reasons are the editor's text: escaped, so a cell cannot add markup to the page.
std::string Escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the original characters, so the "&" of an added entity is not escaped again.
    // Quotes are replaced too, because the result also stands inside alt and title attributes. The
    // bytes of multi-byte UTF-8 characters match none of the cases and pass unchanged.
    for (const char c : text) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Three bytes become four digits of six bits each, and "=" fills up a last group that is short.
// The single byte 0x4D makes the chunk 0x4D0000, whose first two digits are 19 and 16, so the text
// is "TQ==". Empty input gives empty text.
std::string Base64(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk =
            (static_cast<std::uint32_t>(bytes[i]) << 16) |
            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += kDigits[(chunk >> 18) & 63];
        text += kDigits[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[chunk & 63] : '=';
    }
    return text;
}

// The picture is shrunk before it is encoded, which keeps the page small. `alt` is escaped here,
// so callers pass it raw; `cls` goes in as it is and must be a fixed class name. If encoding
// fails, a tile stands in for the picture and the page stays whole.
std::string ImageTag(const Image& picture, const PictureCodec& codec, std::string_view alt,
                     std::string_view cls, int maxSide = kThumbnailSide) {
    Result<std::vector<std::uint8_t>> png = codec.EncodePng(Thumbnail(picture, maxSide));
    if (!png) {
        return fmt::format("<div class=\"tile {}\">no preview</div>", cls);
    }
    return fmt::format("<img class=\"{}\" alt=\"{}\" src=\"data:image/png;base64,{}\">", cls, Escape(alt),
                       Base64(*png));
}

// A negative score means not rated. The steps are 0 to 39, 40 to 69 and 70 upwards, and the names
// returned must match the ".score" classes in the style sheet.
std::string ScoreClass(int score) {
    return score < 0 ? "none" : score < 40 ? "bad" : score < 70 ? "fair" : "good";
}

// "a/b.png" gives "b.png", a text without a slash comes back whole, and one that ends in a slash
// gives an empty name. The result is not escaped: callers that write it straight into the page
// must do that.
std::string FileName(std::string_view url) {
    const auto slash = url.find_last_of('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Sent to the stream with << and not used as a format string, so its braces stand single. Class
// names here are matched by hand with those in the functions below.
constexpr std::string_view kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0;background:#f3f4f6;color:#1f2937}
header{background:#1f2937;color:#fff;padding:18px 28px}
header h1{margin:0 0 8px;font-size:22px}
.summary{display:flex;gap:14px;flex-wrap:wrap}
.stat{background:#374151;border-radius:8px;padding:8px 14px;min-width:90px}
.stat b{display:block;font-size:22px}
.stat.errors b{color:#fca5a5}.stat.warnings b{color:#fcd34d}.stat.ok b{color:#86efac}
main{padding:18px 28px}
h2{font-size:17px;margin:22px 0 10px}
.card{background:#fff;border-radius:10px;box-shadow:0 1px 3px #0002;padding:14px;margin-bottom:14px}
.card h3{margin:0 0 10px;font-size:15px}
.row{display:flex;gap:14px;flex-wrap:wrap;align-items:flex-start}
figure{margin:0;text-align:center;font-size:12px;color:#4b5563}
figure img,.tile{display:block;max-width:220px;max-height:220px;border-radius:6px;border:1px solid #d1d5db}
.tile{width:160px;height:110px;display:flex;align-items:center;justify-content:center;background:#e5e7eb;
  color:#374151;padding:6px;box-sizing:border-box;text-align:center}
.score{display:inline-block;border-radius:12px;padding:2px 10px;color:#fff;font-weight:600}
.score.good{background:#16a34a}.score.fair{background:#d97706}.score.bad{background:#dc2626}.score.none{background:#6b7280}
ul.findings{margin:8px 0 0;padding-left:0;list-style:none}
ul.findings li{padding:4px 8px;border-radius:5px;margin:3px 0}
li.error{background:#fee2e2}li.warning{background:#fef3c7}
.sev{font-weight:700;text-transform:uppercase;font-size:11px;margin-right:6px}
li.error .sev{color:#b91c1c}li.warning .sev{color:#92400e}
.col{font-family:ui-monospace,monospace;background:#0000000d;padding:0 4px;border-radius:3px}
.pair{display:flex;gap:10px;align-items:center}
.vs{font-size:20px;color:#dc2626;font-weight:700}
.clean{color:#16a34a;font-weight:600}
)";

struct Counts {
    int errors = 0;
    int warnings = 0;
};

// Whatever is not an error counts as a warning, so a new severity would be added to the warnings.
Counts Count(const LintFindings& findings) {
    Counts counts;
    for (const LintFinding& finding : findings) {
        (finding.severity == LintSeverity::Error ? counts.errors : counts.warnings) += 1;
    }
    return counts;
}

// Writes either a list or the line "No findings.", never nothing, so a caller that wants no output
// for an empty row has to test beforehand. Row and table must both match, as the two tables use
// the same row numbers.
void WriteFindings(const LintFindings& findings, LintTable table, int row, std::ostream& out) {
    std::string items;
    for (const LintFinding& finding : findings) {
        if (finding.table != table || finding.row != row) {
            continue;
        }
        // The severity's name serves both as the class of the item and as its visible label, so it
        // must agree with the "li" rules in the style sheet.
        items += fmt::format(
            "<li class=\"{}\"><span class=\"sev\">{}</span>{}{}</li>", SeverityName(finding.severity),
            SeverityName(finding.severity),
            finding.column.empty() ? "" : "<span class=\"col\">" + Escape(finding.column) + "</span> ",
            Escape(finding.reason));
    }
    out << (items.empty() ? "<p class=\"clean\">No findings.</p>"
                          : "<ul class=\"findings\">" + items + "</ul>");
}

// A packed-alpha video frame as the viewer shows it: the left half's colours with the right half's grey
// levels as alpha.
Image UnpackAlpha(const Image& frame) {
    Image picture;
    // Rounded down: a frame 5 pixels wide gives a picture of 2, with colours from columns 0 and 1,
    // alpha from columns 2 and 3, and column 4 unused.
    picture.width = frame.width / 2;
    picture.height = frame.height;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) *
                          4);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const auto from = (static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                               static_cast<std::size_t>(x)) *
                              4;
            // The same pixel in the right half, four bytes per pixel further on. In a frame 640
            // wide, the pixel at x = 10 in the first row has its colours at byte 40 and its alpha
            // at byte 40 + 320 * 4 = 1320.
            const auto alpha = from + static_cast<std::size_t>(picture.width) * 4;
            const auto to = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                             static_cast<std::size_t>(x)) *
                            4;
            std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(from), 3,
                        picture.pixels.begin() + static_cast<std::ptrdiff_t>(to));
            // The mask is grey, so its first channel is enough. The copy above leaves out the
            // fourth byte, which is set here.
            picture.pixels[to + 3] = frame.pixels[alpha];
        }
    }
    return picture;
}

}  // namespace

// A picture that already fits, or that has no width or height, comes back as an unchanged copy, so
// this never enlarges. Otherwise the longer side becomes `maxSide` and the proportions stay:
// 880x440 with 220 gives a scale of 0.25 and 220x110.
Image Thumbnail(const Image& picture, int maxSide) {
    if (std::max(picture.width, picture.height) <= maxSide || picture.width <= 0 || picture.height <= 0) {
        return picture;
    }
    const double scale = static_cast<double>(maxSide) / std::max(picture.width, picture.height);
    // Wraps the picture's own pixels without copying them, taking four bytes per pixel and rows
    // without padding. The cast is needed because cv::Mat takes a pointer to non-const data; the
    // resize only reads from it.
    const cv::Mat source(picture.height, picture.width, CV_8UC4,
                         const_cast<std::uint8_t*>(picture.pixels.data()));
    cv::Mat small;
    // The lower bound of 1 is for very long, thin pictures: 10000x20 at 220 has a scale of 0.022,
    // so the height would be 0.44, cut to 0, and OpenCV refuses an empty size.
    cv::resize(source, small,
               cv::Size(std::max(1, static_cast<int>(picture.width * scale)),
                        std::max(1, static_cast<int>(picture.height * scale))),
               0, 0, cv::INTER_AREA);
    Image thumbnail;
    thumbnail.width = small.cols;
    thumbnail.height = small.rows;
    // `small` was allocated by the resize and has no gaps between its rows, so one run of bytes
    // covers the whole picture.
    thumbnail.pixels.assign(small.data, small.data + small.total() * small.elemSize());
    return thumbnail;
}

void WriteHtmlReport(const LintOutcome& outcome, const PictureCodec& codec, std::ostream& out) {
    const LintCatalog& catalog = outcome.catalog;
    const Counts counts = Count(outcome.findings);
    // Points into `outcome`, which outlives this call, so the reports are not copied. If a link
    // were listed twice, the first report would be kept.
    std::map<std::string, const MarkerPictureReport*, std::less<>> rated;
    int scoreSum = 0;
    int scored = 0;
    for (const MarkerPictureReport& picture : outcome.markers.pictures) {
        rated.emplace(picture.url, &picture);
        // Unrated pictures are left out of both the sum and the number, so they do not pull the
        // average down: scores of 80, 50 and -1 give 130 / 2 = 65.
        if (picture.score >= 0) {
            scoreSum += picture.score;
            ++scored;
        }
    }
    // `value` is `auto` because the totals come as sizes, ints and strings. Nothing is escaped
    // here, so only fixed text and numbers may be passed.
    const auto stat = [&out](std::string_view cls, auto value, std::string_view label) {
        out << fmt::format("<div class=\"stat {}\"><b>{}</b>{}</div>", cls, value, label);
    };

    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Catalog "
           "check</title><style>"
        << kStyle << "</style></head><body>\n<header><h1>Catalog check</h1><div class=\"summary\">";
    stat("", catalog.markers.size(), "marker rows");
    stat("", catalog.categories.size(), "categories");
    stat(counts.errors == 0 ? "ok" : "errors", counts.errors, counts.errors == 1 ? "error" : "errors");
    stat(counts.warnings == 0 ? "ok" : "warnings", counts.warnings,
         counts.warnings == 1 ? "warning" : "warnings");
    // The test for zero keeps the division from failing when no picture was rated.
    stat("", scored == 0 ? std::string("-") : std::to_string(scoreSum / scored), "average trackability");
    stat(outcome.markers.alike.empty() ? "ok" : "errors", outcome.markers.alike.size(), "look-alike pairs");
    out << "</div></header>\n<main>\n";

    // Table-wide findings first: a header or a table that does not read hides everything else.
    for (const LintTable table : {LintTable::Markers, LintTable::Categories}) {
        // Row 0 stands for the table as a whole and row 1 for its header; neither has a record, so
        // the cards further down would not show their findings.
        for (const int row : {0, 1}) {
            const bool any =
                std::any_of(outcome.findings.begin(), outcome.findings.end(),
                            [&](const LintFinding& f) { return f.table == table && f.row == row; });
            // Without this test an empty card saying "No findings." would appear for each table
            // and header in order.
            if (any) {
                out << fmt::format("<div class=\"card\"><h3>{} {}</h3>", TableName(table),
                                   row == 0 ? "table" : "header (row 1)");
                WriteFindings(outcome.findings, table, row, out);
                out << "</div>\n";
            }
        }
    }

    if (!outcome.markers.alike.empty()) {
        out << "<h2>Markers the camera takes for one another</h2>\n";
        for (const auto& [first, second] : outcome.markers.alike) {
            out << "<div class=\"card pair\">";
            for (const std::string* url : {&first, &second}) {
                // Compares addresses and not texts, so the arrow is written exactly once, before
                // the second figure.
                if (url == &second) {
                    out << "<span class=\"vs\">&harr;</span>";
                }
                const auto picture = outcome.markerPictures.find(*url);
                out << "<figure>"
                    << (picture != outcome.markerPictures.end()
                            ? ImageTag(picture->second, codec, FileName(*url), "")
                            : "<div class=\"tile\">not fetched</div>")
                    << "<figcaption>" << Escape(FileName(*url)) << "</figcaption></figure>";
            }
            out << "</div>\n";
        }
    }

    out << "<h2>Markers</h2>\n";
    for (std::size_t i = 0; i < catalog.markers.size(); ++i) {
        const SpreadsheetContentMetadata& row = catalog.markers[i];
        // The first record, at index 0, is row 2 of the sheet. The same number forms the card's id
        // and selects its findings, so the records must still be in sheet order.
        const int sheetRow = SheetRow(i);
        out << fmt::format(
            "<div class=\"card\" id=\"markers-row-{}\"><h3>Row {} &middot; Number {}{}</h3><div "
            "class=\"row\">",
            sheetRow, sheetRow, row.Number,
            row.ImageTargetName.empty() ? "" : " &middot; " + Escape(row.ImageTargetName));
        // Looked up by the link as it stands in the cell, so rows that share a marker picture also
        // share its score.
        const auto picture = outcome.markerPictures.find(row.ImageTargetURL);
        const auto report = rated.find(row.ImageTargetURL);
        if (picture != outcome.markerPictures.end()) {
            // A picture can be here without a rating; -1 then leads to the "none" class and the
            // words "not rated".
            const int score = report != rated.end() ? report->second->score : -1;
            out << "<figure>" << ImageTag(picture->second, codec, "marker", "marker")
                << fmt::format("<figcaption>marker <span class=\"score {}\">{}</span>", ScoreClass(score),
                               score < 0 ? std::string("not rated") : fmt::format("{} / 100", score));
            if (report != rated.end() && report->second->views > 0) {
                out << fmt::format("<br>found in {} of {} views", report->second->viewsFound,
                                   report->second->views);
            }
            out << "</figcaption></figure>";
            // Drawn here from the full-size marker picture. If it fails, the card only lacks this
            // figure.
            if (Result<MarkerHeatMap> map = DrawMarkerHeatMap(picture->second)) {
                out << "<figure>" << ImageTag(map->image, codec, "feature heat map", "heatmap")
                    << fmt::format(
                           "<figcaption>features: {} &middot; {} of 64 cells bare</figcaption></figure>",
                           map->features, map->emptyCells);
            }
        } else {
            out << "<figure><div class=\"tile\">marker picture not fetched</div></figure>";
        }
        if (!row.ImageURL.empty()) {
            // Offline checks store no content pictures, so the tile is what appears then.
            const auto content = outcome.contentPictures.find(row.ImageURL);
            out << "<figure>"
                << (content != outcome.contentPictures.end()
                        ? ImageTag(content->second, codec, "picture", "")
                        : "<div class=\"tile\">picture not fetched</div>")
                << "<figcaption>picture " << Escape(FileName(row.ImageURL)) << "</figcaption></figure>";
        }
        if (!row.VideoURL.empty()) {
            // The frame is stored as it was decoded. For the "VideoAlpha" material it still has
            // colours and mask side by side and is unpacked only for display. It is encoded at the
            // side that was asked of the video probe, not at ImageTag's smaller thumbnail default.
            const auto frame = outcome.contentPictures.find(row.VideoURL);
            out << "<figure>"
                << (frame != outcome.contentPictures.end()
                        ? ImageTag(
                              row.VideoMaterial == "VideoAlpha" ? UnpackAlpha(frame->second) : frame->second,
                              codec, "first video frame", "preview", kContentPreviewSide)
                        : "<div class=\"tile\">&#9654; video<br>" + Escape(FileName(row.VideoURL)) + "</div>")
                << "<figcaption>video " << Escape(FileName(row.VideoURL))
                << (frame != outcome.contentPictures.end() ? " &middot; first frame" : "")
                << "</figcaption></figure>";
        }
        if (!row.AudioURL.empty()) {
            out << fmt::format(
                "<figure><div class=\"tile\">&#9835; audio<br>{}<br>volume "
                "{}</div><figcaption>audio</figcaption></figure>",
                Escape(FileName(row.AudioURL)), row.AudioVolume);
        }
        if (!row.AssetBundleURL.empty()) {
            const auto drawn = outcome.contentPictures.find(row.AssetBundleURL);
            if (drawn != outcome.contentPictures.end()) {
                out << "<figure>" << ImageTag(drawn->second, codec, "model", "preview", kContentPreviewSide);
            } else {
                // The note with the reason appears only if the renderer reported one; a model
                // without a drawing for some other cause gets the plain tile.
                out << "<figure><div class=\"tile\">&#9633; 3D model<br>"
                    << Escape(FileName(row.AssetBundleURL))
                    << (outcome.modelPreviewsMissing.empty()
                            ? ""
                            : "<br><span title=\"" + Escape(outcome.modelPreviewsMissing) +
                                  "\">no preview (no GL context)</span>")
                    << "</div>";
            }
            out << "<figcaption>model " << Escape(FileName(row.AssetBundleURL)) << "</figcaption></figure>";
        }
        // Written as plain text and not as an anchor, so the page has no clickable link from the
        // sheet.
        if (!row.Link.empty()) {
            out << "<figure><div class=\"tile\">link<br>" << Escape(row.Link)
                << "</div><figcaption>link</figcaption></figure>";
        }
        // Closes the inner row of figures only. The findings follow inside the same card, beneath
        // the pictures, and the card is closed after them.
        out << "</div>";
        WriteFindings(outcome.findings, LintTable::Markers, sheetRow, out);
        out << "</div>\n";
    }

    out << "<h2>Categories</h2>\n";
    for (std::size_t i = 0; i < catalog.categories.size(); ++i) {
        const CategoryMetadata& row = catalog.categories[i];
        const int sheetRow = SheetRow(i);
        out << fmt::format(
            "<div class=\"card\" id=\"categories-row-{}\"><h3>Row {} &middot; ID {}{}</h3><div "
            "class=\"row\">",
            sheetRow, sheetRow, row.ID, row.Category.empty() ? "" : " &middot; " + Escape(row.Category));
        // Unlike the marker rows, a category without a fetched picture gets no tile, just its
        // description.
        const auto content = outcome.contentPictures.find(row.ImageURL);
        if (content != outcome.contentPictures.end()) {
            out << "<figure>" << ImageTag(content->second, codec, "category picture", "")
                << "<figcaption>list picture</figcaption></figure>";
        }
        out << "<p>" << Escape(row.Description) << "</p></div>";
        WriteFindings(outcome.findings, LintTable::Categories, sheetRow, out);
        out << "</div>\n";
    }
    out << "</main></body></html>\n";
}

}  // namespace sheetlens
