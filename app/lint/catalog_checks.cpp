/*
 * Checks the text of the marker and category tables and reports, by table, row and column, what
 * the viewer would reject, misread or fail to show. CheckTables reads both tables through the
 * viewer's own reader, then checks headers, numbers, single rows, relations between rows and cache
 * names, with all checks appending to one findings list. When the reader refuses a table for its
 * cells, those cells are listed and emptied and the rest is read again, so one mistake does not
 * hide the others. Warnings about refused cells are dropped last, once every check has run.
 * ContentLinks turns the resulting catalog into a list of remote links with the places that use
 * them.
 */
#include "lint/catalog_checks.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "catalog/content_kinds.h"
#include "catalog/table_reader.h"
#include "platform/text.h"
#include "presentation/manage_model.h"

namespace sheetlens {
namespace {

using Cells = std::vector<std::vector<std::string>>;

void Add(LintFindings& findings, LintTable table, int row, std::string column, LintSeverity severity,
         std::string reason) {
    findings.push_back({table, row, std::move(column), severity, std::move(reason)});
}

// The place a rejection names ("row N (line L), column C "H": ..." or "header line ..."), as a sheet
// row and a column header.
void AddRejection(LintFindings& findings, LintTable table, const std::string& reason) {
    int row = 0;
    std::string column;
    // The reader counts data rows from 1 below the header, so its "row 3" is sheet row 4. A
    // complaint about the header line goes to row 1, and any other reason keeps row 0, which
    // stands for the table as a whole.
    if (reason.starts_with("row ")) {
        int index = 0;
        std::from_chars(reason.data() + 4, reason.data() + reason.size(), index);
        row = index + 1;
    } else if (reason.starts_with("header line")) {
        row = 1;
    }
    // The first quoted piece is taken as the column header, so a reason starting with row 3,
    // column 2 "ImageScale" gives the column ImageScale. Without a row the quotes may hold
    // anything, so the column stays empty.
    if (const auto open = reason.find('"'); open != std::string::npos && row > 0) {
        if (const auto close = reason.find('"', open + 1); close != std::string::npos) {
            column = reason.substr(open + 1, close - open - 1);
        }
    }
    Add(findings, table, row, column, LintSeverity::Error,
        fmt::format("the viewer rejects the whole table: {}; fix that cell and the table loads again",
                    reason));
}

// The column of each field name in the header, as the reader maps it (exact names only).
template <class R>
std::map<std::string, std::size_t, std::less<>> FieldColumns(const std::vector<std::string>& header) {
    std::map<std::string, std::size_t, std::less<>> columns;
    ForEachFieldOf<R>([&](const auto& field) {
        // With a repeated header the first column counts. A field missing from the header gets no
        // entry, and callers take that as nothing to check.
        const auto at = std::find(header.begin(), header.end(), field.name);
        if (at != header.end()) {
            columns.emplace(std::string(field.name), static_cast<std::size_t>(at - header.begin()));
        }
    });
    return columns;
}

// Sorts each header cell into one of four cases: an exact field name passes, an empty cell and an
// unknown name are warnings, and a name that matches a field only by its short key is an error,
// because there the editor's data is surely lost.
template <class R>
void CheckHeader(LintTable table, const std::vector<std::string>& header, LintFindings& findings) {
    std::set<std::string, std::less<>> names;
    std::map<std::string, std::string, std::less<>> byShortKey;
    ForEachFieldOf<R>([&](const auto& field) {
        names.emplace(field.name);
        // If two fields shared a short key, emplace would keep the first, and the advice would
        // name that one.
        byShortKey.emplace(ShortKey(field.name), std::string(field.name));
    });
    for (const std::string& cell : header) {
        if (names.contains(cell)) {
            continue;
        }
        if (cell.empty()) {
            Add(findings, table, 1, cell, LintSeverity::Warning,
                "a column without a header is not read by the viewer; name it after a field or remove it");
            continue;
        }
        const auto near = byShortKey.find(ShortKey(cell));
        if (near != byShortKey.end()) {
            // The reader matches headers exactly: the column the editor meant stays empty in every row.
            Add(findings, table, 1, cell, LintSeverity::Error,
                fmt::format("\"{}\" is meant as the column {}, but headers must be spelled exactly, so the "
                            "viewer leaves {} empty in every row; rename the header to \"{}\"",
                            cell, near->second, near->second, near->second));
            continue;
        }
        Add(findings, table, 1, cell, LintSeverity::Warning,
            fmt::format("the viewer does not read a column \"{}\"; remove it or rename it after a field",
                        cell));
    }
}

// A cell whose digits are all zeros reads as 0 on purpose.
bool SpellsZero(std::string_view cell) {
    bool digit = false;
    for (const char c : cell) {
        if (c == '0') {
            digit = true;
        } else if (std::string_view(" \t+-.,").find(c) == std::string_view::npos) {
            return false;
        }
    }
    // At least one digit is required, so "0.00" and "-0" count as zero, while "-" or a blank cell
    // does not. "0.5" has already failed at its 5.
    return digit;
}

// Wraps the cell in quotes and doubles those inside it, so a"b becomes "a""b". Commas and line
// breaks in the cell then cannot split it when the text is read as a table again.
std::string Quote(std::string_view cell) {
    std::string quoted = "\"";
    for (const char c : cell) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// The value of one cell of `field` as the viewer reads it under `numbers`, or the reader's reason for
// rejecting it: the cell alone in a one-column table, so the reader's own rules decide.
template <class R, class Field>
Result<typename Field::Type> ReadCell(const Field& field, std::string_view cell,
                                      const NumberFormat& numbers) {
    // For the field ImageScale and the cell 0,8 this makes two lines, "ImageScale" and "0,8". The
    // quotes keep the comma inside the single column.
    const std::string text = Quote(field.name) + "\n" + Quote(cell) + "\n";
    Result<std::vector<R>> read = ReadTable<R>(text, numbers);
    if (!read) {
        // "row 1 (line 2), column 1 "Name": reason" -> "reason"
        const std::string& error = read.error();
        const auto at = error.find("\": ");
        return Error{at == std::string::npos ? error : error.substr(at + 3)};
    }
    // The reader may accept the text and still return no record, and front() on an empty vector
    // would be undefined.
    if (read->empty()) {
        return Error{"the cell reads as nothing"};
    }
    return read->front().*(field.member);
}

// Where a decimal separator is not the locale's: the other convention, to tell both readings.
NumberFormat OtherConvention(const NumberFormat& numbers) {
    return numbers.decimalSeparator == "," ? NumberFormat{".", ","} : NumberFormat{",", "."};
}

// Integer cells and float cells with a "." never reject: what does not parse quietly becomes 0.
// Float cells without a "." read by the device's locale, so "0,8" is 8 on one phone and 0.8 on another.
template <class R>
void CheckNumbers(LintTable table, const std::vector<R>& records, const Cells& cells,
                  const NumberFormat& numbers, LintFindings& findings) {
    const auto columns = FieldColumns<R>(cells.front());
    for (std::size_t i = 0; i < records.size() && i + 1 < cells.size(); ++i) {
        const std::vector<std::string>& row = cells[i + 1];
        ForEachFieldOf<R>([&](const auto& field) {
            using T = typename std::decay_t<decltype(field)>::Type;
            if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, float>) {
                const auto column = columns.find(field.name);
                if (column == columns.end() || column->second >= row.size()) {
                    // This leaves only the lambda, so the next field of the same row is still
                    // checked. It covers a column missing from the header and a row that ends
                    // before the column.
                    return;
                }
                const std::string& cell = row[column->second];
                if constexpr (std::is_same_v<T, float>) {
                    // Only a comma without a point is ambiguous. The cell is read again under the
                    // other convention, and a finding is added only if both readings succeed and
                    // differ.
                    if (!cell.empty() && cell.find('.') == std::string::npos &&
                        cell.find(',') != std::string::npos) {
                        const Result<float> other = ReadCell<R>(field, cell, OtherConvention(numbers));
                        const float here = records[i].*(field.member);
                        if (other && *other != here) {
                            const bool commaIsDecimal = numbers.decimalSeparator == ",";
                            // The reading with a decimal comma is the one suggested under either
                            // locale: for "0,8" that is 0.8, taken from this reading where the
                            // comma is decimal and from the other one where it separates
                            // thousands.
                            const float meant = commaIsDecimal ? here : *other;
                            Add(findings, table, SheetRow(i), std::string(field.name), LintSeverity::Warning,
                                fmt::format(
                                    "\"{}\" reads as {} here ({} \",\" as a {}), but as {} on a phone "
                                    "whose \",\" is a {}; write {} with a point, which every phone "
                                    "reads alike",
                                    cell, here, "the locale takes",
                                    commaIsDecimal ? "decimal comma" : "thousands separator", *other,
                                    commaIsDecimal ? "thousands separator" : "decimal comma", meant));
                        }
                    }
                }
                // A float cell without a point that does not parse is refused by the reader and so
                // listed elsewhere; only integer cells and floats with a point can turn into 0
                // unnoticed.
                if (cell.empty() || (std::is_same_v<T, float> && cell.find('.') == std::string::npos)) {
                    return;
                }
                // A result of 0 is suspicious only if the cell does not spell zero: "0" in an
                // integer column passes, while "abc" reads as 0 and is reported.
                if (records[i].*(field.member) != 0 || SpellsZero(cell)) {
                    return;
                }
                Add(findings, table, SheetRow(i), std::string(field.name), LintSeverity::Warning,
                    std::is_same_v<T, std::int32_t>
                        ? fmt::format("\"{}\" reads as 0; write a whole number such as 12", cell)
                        : fmt::format("\"{}\" reads as 0; write a number such as 0.5", cell));
            }
        });
    }
}

// "mailto:" has seven characters, so the first seven are compared in lower case and "MAILTO:"
// passes as well. A shorter link simply does not match.
bool IsWebLink(std::string_view url) {
    return IsRemoteContentUrl(url) ||
           AsciiLower(url.substr(0, std::min<std::size_t>(url.size(), 7))) == "mailto:";
}

// An empty link passes, since it means that the row has no such content. Callers set webLink for
// links that are opened rather than downloaded, which widens the rule to mailto.
void CheckScheme(LintFindings& findings, LintTable table, int row, const char* column, const std::string& url,
                 bool webLink = false) {
    if (url.empty() || (webLink ? IsWebLink(url) : IsRemoteContentUrl(url))) {
        return;
    }
    Add(findings, table, row, column, LintSeverity::Error,
        fmt::format("\"{}\" is not an http or https link{}; the viewer refuses it", url,
                    webLink ? " (nor mailto)" : ""));
}

// Letter case does not matter, but nothing is trimmed: "cylinder" with a blank after it is not a
// cylinder, so it draws the surface type warning and gets no radius check.
bool IsCylinder(std::string_view type) {
    const std::string lower = AsciiLower(type);
    return lower == "cylinder" || lower == "cylindrical";
}

void CheckSurfaceType(LintFindings& findings, int row, const char* column, const std::string& type) {
    if (type.empty() || IsCylinder(type) || AsciiLower(type) == "flat") {
        return;
    }
    Add(findings, LintTable::Markers, row, column, LintSeverity::Warning,
        fmt::format("\"{}\" is not a type the viewer knows, so it shows the surface flat; write flat or "
                    "cylinder (without blanks)",
                    type));
}

// Materials are compared exactly, unlike surface types, so "imageopaque" is reported although only
// its case differs. An empty cell passes.
void CheckMaterial(LintFindings& findings, int row, const char* column, const std::string& material,
                   std::initializer_list<const char*> known) {
    if (material.empty() || std::find(known.begin(), known.end(), material) != known.end()) {
        return;
    }
    Add(findings, LintTable::Markers, row, column, LintSeverity::Warning,
        fmt::format("\"{}\" is not a material the viewer knows, so it uses the ordinary one; write {}",
                    material, fmt::join(known, " or ")));
}

// Only a scale of exactly 0 is reported; negative and very small scales pass. The text in keeps
// completes the message with what the viewer uses instead.
void CheckScale(LintFindings& findings, int row, const char* column, float scale, const char* keeps) {
    if (scale == 0.0F) {
        Add(findings, LintTable::Markers, row, column, LintSeverity::Warning,
            fmt::format("a scale of 0 is replaced: the viewer keeps {}; write the scale you mean", keeps));
    }
}

// The words ContentType may hold, as a list for a finding: "image, video, audio, asset, link".
std::string ContentKindWords() {
    std::string words;
    for (const ContentKindInfo& kind : kContentKinds) {
        words += words.empty() ? "" : ", ";
        words += kind.word;
    }
    return words;
}

// Runs of separators produce no empty words, and the words come back in lower case: "Image,
// video;" gives image and video. The last word is added after the loop, as no separator may follow
// it.
std::vector<std::string> ContentTypeWords(std::string_view type) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : type) {
        if (c == ',' || c == ' ' || c == ';' || c == '\t') {
            if (!word.empty()) {
                words.push_back(AsciiLower(word));
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(AsciiLower(word));
    }
    return words;
}

// Holds the checks that need nothing but the row itself. Presentation columns are looked at only
// when their link is filled in, so a row with just a video gets no findings about an unused
// picture scale.
void CheckMarkerRow(const SpreadsheetContentMetadata& row, int sheetRow, LintFindings& findings) {
    constexpr LintTable kTable = LintTable::Markers;
    if (row.ImageTargetURL.empty()) {
        Add(findings, kTable, sheetRow, "ImageTargetURL", LintSeverity::Error,
            "no marker picture: the row gets no target, so its content never shows; give it a PNG or JPEG "
            "link");
    }
    for (const std::string& word : ContentTypeWords(row.ContentType)) {
        // The kind table ties each word to the link column it needs. A known word with an empty
        // column is an error, because the promised content cannot show; an unknown word is only a
        // warning, because the filled links decide what shows.
        const ContentKindInfo* known = FindContentKind(word);
        if (known == nullptr) {
            Add(findings, kTable, sheetRow, "ContentType", LintSeverity::Warning,
                fmt::format("\"{}\" is not a content type ({}); the viewer shows what the link columns hold",
                            word, ContentKindWords()));
        } else if ((row.*(known->rowUrl)).empty()) {
            Add(findings, kTable, sheetRow, std::string(known->urlField), LintSeverity::Error,
                fmt::format("the content type says {} but {} is empty, so no {} shows; fill in the link",
                            word, known->urlField, word));
        }
    }

    CheckScheme(findings, kTable, sheetRow, "ImageTargetURL", row.ImageTargetURL);
    CheckScheme(findings, kTable, sheetRow, "ImageURL", row.ImageURL);
    CheckScheme(findings, kTable, sheetRow, "AudioURL", row.AudioURL);
    CheckScheme(findings, kTable, sheetRow, "VideoURL", row.VideoURL);
    CheckScheme(findings, kTable, sheetRow, "AssetBundleURL", row.AssetBundleURL);
    CheckScheme(findings, kTable, sheetRow, "Link", row.Link, true);

    if (!row.ImageURL.empty()) {
        CheckSurfaceType(findings, sheetRow, "ImageType", row.ImageType);
        CheckMaterial(findings, sheetRow, "ImageMaterial", row.ImageMaterial,
                      {"ImageTransparent", "ImageOpaque"});
        CheckScale(findings, sheetRow, "ImageScale", row.ImageScale, "the picture's previous scale");
        // The radius counts only for a cylinder, so a flat picture may leave it at 0.
        if (IsCylinder(row.ImageType)) {
            CheckScale(findings, sheetRow, "ImageCylinderRadius", row.ImageCylinderRadius,
                       "the picture's previous radius");
        }
    }
    if (!row.VideoURL.empty()) {
        CheckSurfaceType(findings, sheetRow, "VideoType", row.VideoType);
        CheckMaterial(findings, sheetRow, "VideoMaterial", row.VideoMaterial, {"VideoAlpha", "VideoOpaque"});
        CheckScale(findings, sheetRow, "VideoScale", row.VideoScale, "the video's previous scale");
        if (IsCylinder(row.VideoType)) {
            CheckScale(findings, sheetRow, "VideoCylinderRadius", row.VideoCylinderRadius,
                       "the video's previous radius");
        }
    }
    // Only the picture and model presenters show the link button, once their content is in place.
    if (!row.Link.empty() && row.ImageURL.empty() && row.AssetBundleURL.empty()) {
        // Picture and model are already ruled out here, so only video, audio, both or neither
        // remain to be named in the message.
        const char* holds = !row.VideoURL.empty() ? (!row.AudioURL.empty() ? "video and audio" : "video")
                                                  : (!row.AudioURL.empty() ? "audio" : "no content");
        Add(findings, kTable, sheetRow, "Link", LintSeverity::Warning,
            fmt::format(
                "the link button shows only with a picture or a 3D model, so on this row ({}) it never "
                "appears; add an ImageURL or AssetBundleURL, or leave Link empty",
                holds));
    }
    if (!row.AudioURL.empty() && row.AudioVolume <= 0.0F) {
        Add(findings, kTable, sheetRow, "AudioVolume", LintSeverity::Warning,
            "an empty or zero AudioVolume plays the audio at volume 0, silently; write a volume from 1 to "
            "100, "
            "such as 80");
    }
    // The name is the link's last piece: a link ending in /chair.zip makes the viewer look for an
    // asset "chair.zip", and the advice is a link ending in /chair for chair.glb. Because the name
    // is known to end in ".zip", cutting four characters cannot run below zero.
    if (!row.AssetBundleURL.empty() && AsciiLower(PackageAssetName(row.AssetBundleURL)).ends_with(".zip")) {
        const std::string asset = PackageAssetName(row.AssetBundleURL);
        Add(findings, kTable, sheetRow, "AssetBundleURL", LintSeverity::Error,
            fmt::format("the link ends in \".zip\", but the viewer looks in the package for the asset named "
                        "like the link's end, \"{}\"; name the package file after its asset without "
                        "\".zip\" (a link ending in /{} for {}.glb)",
                        asset, asset.substr(0, asset.size() - 4), asset.substr(0, asset.size() - 4)));
    }
    if (!row.AssetBundleURL.empty()) {
        const std::pair<const char*, float> scales[] = {{"AssetScaleX", row.AssetScaleX},
                                                        {"AssetScaleY", row.AssetScaleY},
                                                        {"AssetScaleZ", row.AssetScaleZ}};
        // Each axis gets its own finding, since a zero on one of them is enough to replace the
        // scale on all three.
        for (const auto& [column, scale] : scales) {
            CheckScale(findings, sheetRow, column, scale, "the model at 0.4 on every axis");
        }
    }
}

// Every cached file lives in one directory under a name derived from its link alone.
class CacheNames {
  public:
    // The first link to claim a name keeps it, and later clashes are reported against that one: if
    // rows 2, 3 and 5 hold different links with the same name, rows 3 and 5 both point to row 2.
    // The same link used twice shares one file and is no clash.
    void Add(const std::string& name, const std::string& url, LinkUse use, LintFindings& findings) {
        const auto [entry, added] = m_first.try_emplace(name, First{url, use});
        if (added || entry->second.url == url) {
            return;
        }
        const First& first = entry->second;
        findings.push_back(
            {use.table, use.row, use.column, LintSeverity::Error,
             fmt::format("cached as \"{}\" like {} row {}'s {} ({}), so one row would show the other's file; "
                         "give one of the files another name",
                         name, TableName(first.use.table), first.use.row, first.use.column, first.url)});
    }

  private:
    struct First {
        std::string url;
        LinkUse use;
    };
    // Maps a cache name to the first link seen under it; entries are never replaced.
    std::map<std::string, First, std::less<>> m_first;
};

// Checks whether a picture can be cached under its link's name, then whether that name is taken.
// For a marker a failure is an error, because the target needs the stored picture; elsewhere the
// picture still shows but is downloaded each time. Empty links and those that are not remote are
// left to CheckScheme.
void CheckPictureName(const std::string& url, LinkUse use, bool marker, CacheNames& names,
                      LintFindings& findings) {
    if (url.empty() || !IsRemoteContentUrl(url)) {
        return;
    }
    const std::string name(PictureCacheName(url));
    const LintSeverity severity = marker ? LintSeverity::Error : LintSeverity::Warning;
    const char* consequence =
        marker ? "so its target finds no picture" : "so it is downloaded every time it shows";
    // Tested before the encoding, so that a link without a usable file name is reported for that
    // and not for a missing .png or .jpg.
    if (!IsSafeFileName(name)) {
        findings.push_back({use.table, use.row, use.column, severity,
                            fmt::format("the link gives no file name to cache the picture under, {}; end it "
                                        "with a file name such as poster.jpg",
                                        consequence)});
        return;
    }
    if (PictureEncodingFor(name) == PictureEncoding::Unsupported) {
        findings.push_back(
            {use.table, use.row, use.column, severity,
             fmt::format("\"{}\" holds neither .png nor .jpg, and the viewer stores only those, "
                         "{}; rename the file",
                         name, consequence)});
        return;
    }
    // Names that failed above never get here: the viewer would store no file under them, so they
    // cannot clash.
    names.Add(name, url, std::move(use), findings);
}

// Both tables share one CacheNames, because their files share one directory. Markers go first, so
// a category picture that clashes with a marker's file is reported on the category row. Audio and
// video links go straight to the clash check, under names made by their own rules.
void CheckCacheNames(const LintCatalog& catalog, const VideoLinkRules& rules, LintFindings& findings) {
    CacheNames names;
    for (std::size_t i = 0; i < catalog.markers.size(); ++i) {
        const SpreadsheetContentMetadata& row = catalog.markers[i];
        const int sheetRow = SheetRow(i);
        const auto use = [sheetRow](const char* column) {
            return LinkUse{LintTable::Markers, sheetRow, column};
        };
        CheckPictureName(row.ImageTargetURL, use("ImageTargetURL"), true, names, findings);
        CheckPictureName(row.ImageURL, use("ImageURL"), false, names, findings);
        if (!row.AudioURL.empty() && IsRemoteContentUrl(row.AudioURL)) {
            names.Add(AudioCacheName(row.AudioURL), row.AudioURL, use("AudioURL"), findings);
        }
        if (!row.VideoURL.empty() && IsRemoteContentUrl(row.VideoURL)) {
            names.Add(VideoCacheName(row.VideoURL, rules), row.VideoURL, use("VideoURL"), findings);
        }
    }
    for (std::size_t i = 0; i < catalog.categories.size(); ++i) {
        CheckPictureName(catalog.categories[i].ImageURL, {LintTable::Categories, SheetRow(i), "ImageURL"},
                         false, names, findings);
    }
}

// A generated target's scene object is named after its picture without ".jpg" and ".png".
std::string TargetObjectName(std::string name) {
    // Every occurrence is cut, not just one at the end: "poster.jpg" and "poster.jpg.png" both
    // become "poster". The case must match, so ".JPG" stays. The search resumes at the cut, so an
    // ending that forms across it, as in ".j.jpgpg", remains as ".jpg".
    for (const std::string_view ending : {".jpg", ".png"}) {
        for (auto at = name.find(ending); at != std::string::npos; at = name.find(ending, at)) {
            name.erase(at, ending.size());
        }
    }
    return name;
}

// Finds duplicates and broken references within and between the tables. Categories are walked
// first, so that the set of IDs is complete before any marker is looked up in it. Each map holds
// the first row with a value, and later rows with the same value are reported against it.
void CheckCrossRows(const LintCatalog& catalog, LintFindings& findings) {
    std::map<std::int32_t, int> numbers;
    std::map<std::string, int, std::less<>> targets;
    std::set<std::int32_t> categoryIds;
    std::map<std::int32_t, int> categoryRows;
    for (std::size_t i = 0; i < catalog.categories.size(); ++i) {
        const auto [entry, added] = categoryRows.try_emplace(catalog.categories[i].ID, SheetRow(i));
        if (!added) {
            Add(findings, LintTable::Categories, SheetRow(i), "ID", LintSeverity::Warning,
                fmt::format("ID {} is also row {}'s: both list entries open the same markers; give each "
                            "category its own ID",
                            catalog.categories[i].ID, entry->second));
        }
        categoryIds.insert(catalog.categories[i].ID);
    }
    std::set<std::int32_t> usedCategories;
    for (std::size_t i = 0; i < catalog.markers.size(); ++i) {
        const SpreadsheetContentMetadata& row = catalog.markers[i];
        const int sheetRow = SheetRow(i);
        if (const auto [entry, added] = numbers.try_emplace(row.Number, sheetRow); !added) {
            Add(findings, LintTable::Markers, sheetRow, "Number", LintSeverity::Warning,
                fmt::format("Number {} is also row {}'s; give every marker its own Number", row.Number,
                            entry->second));
        }
        usedCategories.insert(row.CategoryID);
        // Skipped if the category table could not be read, since every marker would then seem to
        // lack its category. A refused table still counts, because its rows were recovered.
        if (catalog.categoriesTable != TableRead::Unread && !categoryIds.contains(row.CategoryID)) {
            Add(findings, LintTable::Markers, sheetRow, "CategoryID", LintSeverity::Error,
                fmt::format("no category has the ID {}, so no one can open this marker; use an ID of the "
                            "category table",
                            row.CategoryID));
        }
        // A row without a usable picture name has no target name to compare. This is the last
        // check of the loop, so continue skips nothing else; a check added below it would be
        // skipped for such rows.
        const std::string picture(PictureCacheName(row.ImageTargetURL));
        if (!IsRemoteContentUrl(row.ImageTargetURL) || !IsSafeFileName(picture)) {
            continue;
        }
        const std::string target = TargetObjectName(picture);
        // Targets are compared without their endings, so poster.jpg and poster.png clash here
        // although their cache names differ. Two rows with the same picture link clash too, while
        // the cache check accepts them.
        if (const auto [entry, added] = targets.try_emplace(target, sheetRow); !added) {
            Add(findings, LintTable::Markers, sheetRow, "ImageTargetURL", LintSeverity::Error,
                fmt::format(
                    "its target is named \"{}\" like row {}'s, so the viewer cannot tell the two markers "
                    "apart; give one picture another file name",
                    target, entry->second));
        }
    }
    // The reverse check needs the markers: without them every category would look empty.
    if (catalog.markersTable != TableRead::Unread) {
        for (std::size_t i = 0; i < catalog.categories.size(); ++i) {
            if (!usedCategories.contains(catalog.categories[i].ID)) {
                Add(findings, LintTable::Categories, SheetRow(i), "ID", LintSeverity::Warning,
                    fmt::format("no marker has the CategoryID {}: the category opens empty; add markers or "
                                "remove the row",
                                catalog.categories[i].ID));
            }
        }
    }
}

void CheckAgainstLocalCopy(const LintCatalog& catalog, const std::string& localText,
                           const NumberFormat& numbers, LintFindings& findings) {
    Result<std::vector<SpreadsheetContentMetadata>> local =
        ReadTable<SpreadsheetContentMetadata>(localText, numbers);
    // A local copy that does not read is passed over without a finding, as it is not one of the
    // tables being checked.
    if (!local) {
        return;
    }
    std::map<std::int32_t, std::int32_t> versions;
    for (const SpreadsheetContentMetadata& row : *local) {
        // If the local copy repeats a Number, its first row sets the version to compare with.
        versions.try_emplace(row.Number, row.Version);
    }
    for (std::size_t i = 0; i < catalog.markers.size(); ++i) {
        const SpreadsheetContentMetadata& row = catalog.markers[i];
        const auto held = versions.find(row.Number);
        // With version 5 held locally, 4 is reported while 5 and 6 pass. A Number that the local
        // copy lacks has nothing to compare with.
        if (held != versions.end() && row.Version < held->second) {
            Add(findings, LintTable::Markers, SheetRow(i), "Version", LintSeverity::Warning,
                fmt::format(
                    "Version {} is lower than the {} of the local copy: a lowered version refreshes "
                    "nothing in the cache; raise it above {} to make the viewer fetch the content again",
                    row.Version, held->second, held->second));
        }
    }
}

// Besides being part of the message, this text is how CheckTables recognizes findings about
// refused cells, so both places must use the same constant.
constexpr std::string_view kRefusesTheTable = "for this one cell the viewer refuses the whole table";

// A table the reader refuses for its cells: every cell it would refuse, each as a finding of its own,
// and the text with those cells emptied, so that the rest of the table is checked too.
template <class R>
std::string ListRejectedCells(LintTable table, const Cells& cells, const NumberFormat& numbers,
                              LintFindings& findings) {
    const auto columns = FieldColumns<R>(cells.front());
    // The cells are emptied in a copy, so the caller still has them as written.
    Cells kept = cells;
    for (std::size_t line = 1; line < cells.size(); ++line) {
        ForEachFieldOf<R>([&](const auto& field) {
            using T = typename std::decay_t<decltype(field)>::Type;
            // Only numbers with a fraction and booleans are tried, since integer cells never make
            // the reader refuse.
            if constexpr (std::is_same_v<T, float> || std::is_same_v<T, bool>) {
                const auto column = columns.find(field.name);
                if (column == columns.end() || column->second >= cells[line].size() ||
                    cells[line][column->second].empty()) {
                    return;
                }
                // Reading each cell alone gives every bad cell its own reason, where reading the
                // whole table gives a single one.
                const Result<T> read = ReadCell<R>(field, cells[line][column->second], numbers);
                if (read) {
                    return;
                }
                Add(findings, table, SheetRow(line - 1), std::string(field.name), LintSeverity::Error,
                    fmt::format(
                        "{}, and {} (it keeps its old copy); write {}", read.error(), kRefusesTheTable,
                        std::is_same_v<T, bool> ? "TRUE or FALSE" : "a number with a point, such as 0.5"));
                // The cell is emptied and not removed, so the cells after it keep their columns.
                kept[line][column->second].clear();
            }
        });
    }
    std::string text;
    for (const std::vector<std::string>& line : kept) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Every cell is quoted again, so commas and quotes inside it survive the second
            // reading.
            text += (i == 0 ? "" : ",") + Quote(line[i]);
        }
        text += "\n";
    }
    return text;
}

// Text that reads as no table at all is often a page in its place: a sign-in page or an error page.
bool LooksLikeWebPage(std::string_view text) {
    // The opening 512 characters are enough to recognize a page, so a long table is not copied
    // whole. Lower case makes "<!DOCTYPE html" match too.
    const std::string start = AsciiLower(text.substr(0, std::min<std::size_t>(text.size(), 512)));
    return start.find("<!doctype html") != std::string::npos || start.find("<html") != std::string::npos;
}

// Reads one table and tells how that went: Read if the reader took the text as it is, Refused if
// it did so only after the bad cells were emptied, and Unread if neither worked. In the last case
// the records stay as they were, and the header and number checks are skipped.
template <class R>
TableRead ReadInto(LintTable table, std::string_view text, const NumberFormat& numbers,
                   std::vector<R>& records, LintFindings& findings) {
    Result<std::vector<R>> read = ReadTable<R>(text, numbers);
    // The records hold only parsed values, so the cells are split out as well: the header and
    // number checks need the original spelling.
    const Cells cells = SplitTableText(text);
    TableRead outcome = TableRead::Read;
    // Only a rejection that names a row can be cured by emptying cells; one about the header line
    // goes straight to the report below.
    if (!read && read.error().starts_with("row ") && !cells.empty()) {
        // Refused for its cells: each is listed, and the other cells still checked.
        const std::string kept = ListRejectedCells<R>(table, cells, numbers, findings);
        read = ReadTable<R>(kept, numbers);
        outcome = TableRead::Refused;
    }
    // Also reached when the second reading fails, and then its reason is the one reported. The
    // page test comes first, because a complaint about some row would mislead if the text is no
    // table.
    if (!read) {
        if (LooksLikeWebPage(text)) {
            Add(findings, table, 0, "", LintSeverity::Error,
                "the address answers with a web page (a sign-in page?) instead of the table; check the key "
                "in "
                "the address and that the sheet is shared with anyone who has the link");
        } else {
            AddRejection(findings, table, read.error());
        }
        return TableRead::Unread;
    }
    records = std::move(read).value();
    CheckHeader<R>(table, cells.front(), findings);
    // The cells passed here are the original ones; emptying a cell moves no other, so they still
    // line up with the records.
    CheckNumbers(table, records, cells, numbers, findings);
    return outcome;
}

}  // namespace

const char* TableName(LintTable table) {
    return table == LintTable::Markers ? "markers" : "categories";
}

const char* SeverityName(LintSeverity severity) {
    return severity == LintSeverity::Error ? "error" : "warning";
}

// Both tables are read before anything compares them. Findings are appended to the caller's list,
// and the filter at the end looks through that whole list. The catalog returned holds the rows of
// a refused table too, with its refused cells empty.
LintCatalog CheckTables(std::string_view markersText, std::string_view categoriesText,
                        const TableCheckOptions& options, LintFindings& findings) {
    LintCatalog catalog;
    catalog.markersTable =
        ReadInto(LintTable::Markers, markersText, options.numbers, catalog.markers, findings);
    catalog.categoriesTable =
        ReadInto(LintTable::Categories, categoriesText, options.numbers, catalog.categories, findings);
    // True only for a table read without refusals: a refused one has rows in the catalog and still
    // gives false here.
    catalog.markersRead = catalog.markersTable == TableRead::Read;
    catalog.categoriesRead = catalog.categoriesTable == TableRead::Read;
    for (std::size_t i = 0; i < catalog.markers.size(); ++i) {
        CheckMarkerRow(catalog.markers[i], SheetRow(i), findings);
    }
    for (std::size_t i = 0; i < catalog.categories.size(); ++i) {
        CheckScheme(findings, LintTable::Categories, SheetRow(i), "ImageURL", catalog.categories[i].ImageURL);
        if (catalog.categories[i].ImageURL.empty()) {
            // The list builds an item only once its picture is there.
            Add(findings, LintTable::Categories, SheetRow(i), "ImageURL", LintSeverity::Warning,
                "a category without a picture never appears in the list, so its markers cannot be opened; "
                "give it an ImageURL");
        }
        CheckScheme(findings, LintTable::Categories, SheetRow(i), "URL", catalog.categories[i].URL, true);
    }
    CheckCrossRows(catalog, findings);
    CheckCacheNames(catalog, options.videoRules, findings);
    if (options.localMarkers) {
        CheckAgainstLocalCopy(catalog, *options.localMarkers, options.numbers, findings);
    }
    // A refused cell is checked as empty: what that would mean is beside the point until it reads.
    std::set<std::tuple<LintTable, int, std::string>> refused;
    for (const LintFinding& finding : findings) {
        if (finding.reason.find(kRefusesTheTable) != std::string::npos) {
            refused.emplace(finding.table, finding.row, finding.column);
        }
    }
    // The row checks saw the refused cells as empty, so a refused ImageScale may also have drawn
    // the warning about a scale of 0. That warning goes, while the error that explains the refusal
    // stays, as do findings on other columns of the row.
    std::erase_if(findings, [&refused](const LintFinding& finding) {
        return finding.severity == LintSeverity::Warning &&
               refused.contains({finding.table, finding.row, finding.column});
    });
    return catalog;
}

std::string PackageAssetName(std::string_view link) {
    // The escaped text is a temporary that ends with this statement, so its last piece is returned
    // as a string of its own.
    return std::string(LastPiece(EscapeUriString(link)));
}

// Gives one entry per pair of link and kind, in the order of first appearance, with every place
// that uses it. A link that serves both as marker picture and as picture gives two entries. Empty
// links and those that are not remote are left out, as are the Link and URL columns, which hold no
// files to fetch.
std::vector<ContentLink> ContentLinks(const LintCatalog& catalog) {
    std::vector<ContentLink> links;
    // Holds positions and not pointers, because the vector may move its elements as it grows.
    std::map<std::pair<std::string, LinkKind>, std::size_t> seen;
    const auto add = [&](const std::string& url, LinkKind kind, LinkUse use) {
        if (url.empty() || !IsRemoteContentUrl(url)) {
            return;
        }
        // The current size is the position a new entry will take. If the pair is already known,
        // try_emplace keeps the old position, and the use is added to that entry.
        const auto [entry, added] = seen.try_emplace({url, kind}, links.size());
        if (added) {
            links.push_back({url, kind, {}});
        }
        links[entry->second].uses.push_back(std::move(use));
    };
    for (std::size_t i = 0; i < catalog.markers.size(); ++i) {
        const SpreadsheetContentMetadata& row = catalog.markers[i];
        const int r = SheetRow(i);
        add(row.ImageTargetURL, LinkKind::MarkerPicture, {LintTable::Markers, r, "ImageTargetURL"});
        add(row.ImageURL, LinkKind::Picture, {LintTable::Markers, r, "ImageURL"});
        add(row.AudioURL, LinkKind::Audio, {LintTable::Markers, r, "AudioURL"});
        add(row.VideoURL, LinkKind::Video, {LintTable::Markers, r, "VideoURL"});
        add(row.AssetBundleURL, LinkKind::Package, {LintTable::Markers, r, "AssetBundleURL"});
    }
    for (std::size_t i = 0; i < catalog.categories.size(); ++i) {
        add(catalog.categories[i].ImageURL, LinkKind::CategoryPicture,
            {LintTable::Categories, SheetRow(i), "ImageURL"});
    }
    return links;
}

}  // namespace sheetlens
