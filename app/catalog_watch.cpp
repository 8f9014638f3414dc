/*
 * Re-reads the marker and category tables while the app runs and brings changes into the live
 * scene. Update starts the Reread coroutine on a timer, and ReloadNow starts it on demand; it
 * reads the two tables in turn, and Take decides by hash whether a text is new. If either is,
 * Apply checks the texts, hands them to the loader, refreshes the open category and the generated
 * targets, and shows the findings on a strip that Update cycles through. The m_reading flag keeps
 * two reads from working on the same tables at once.
 */
#include "catalog_watch.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/metadata.h"
#include "categories/manage_categories.h"
#include "platform/downloads.h"
#include "platform/files.h"
#include "platform/storage_layout.h"
#include "presentation/open_website.h"
#include "tracking/generate_trackers.h"

namespace sheetlens {
namespace {

// A finding stays on the strip this long before the next one takes its place.
constexpr double kFindingSeconds = 4;
// The strip holds one line of this many characters at its font size; longer lines are cut.
constexpr std::size_t kStripCharacters = 72;

constexpr glm::vec4 kCleanGreen{0.12F, 0.42F, 0.22F, 0.92F};
constexpr glm::vec4 kWarningAmber{0.7F, 0.45F, 0.08F, 0.92F};
constexpr glm::vec4 kErrorRed{0.65F, 0.16F, 0.16F, 0.92F};

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : text) {
        // The cast keeps bytes above 127 from being sign-extended and so flipping the upper bits
        // of the hash. The product wraps at 64 bits, which is well defined for unsigned numbers.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

// `text` cut to `limit` bytes at a character boundary, with an ellipsis when cut.
std::string Cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t cut = limit;
    // UTF-8 continuation bytes have the form 10xxxxxx, so this steps back to the first byte of a
    // character. With a limit of 72 and a two-byte character at bytes 71 and 72, the cut moves to
    // 71 and the character is dropped whole. The ellipsis is added on top of the limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return text.substr(0, cut) + "\u2026";
}

const char* TableWord(LintTable table) {
    return table == LintTable::Markers ? "markers" : "categories";
}

const char* SeverityWord(LintSeverity severity) {
    return severity == LintSeverity::Error ? "error" : "warning";
}

}  // namespace

// A request made during a read is dropped, not queued.
void CatalogWatch::ReloadNow() {
    if (!m_reading) {
        StartTask(Reread());
    }
}

void CatalogWatch::Update() {
    const double now = time().time;
    if (watch && !m_reading && now >= m_nextRead) {
        // The interval counts from the start of a read and is at least half a second: a setting of
        // 0.1 gives 0.5. A read that takes longer than the interval delays the next one until it
        // is over.
        m_nextRead = now + std::max(static_cast<double>(intervalSeconds), 0.5);
        ReloadNow();
    }
    // More findings than one line holds take turns on it.
    if (m_findings.size() > 1 && now >= m_nextFinding) {
        m_nextFinding = now + kFindingSeconds;
        // Wraps around: with three findings, the one after index 2 is index 0.
        ShowFinding((m_shown + 1) % m_findings.size());
    }
}

FrameTask CatalogWatch::Reread() {
    m_reading = true;
    ++m_counts.reads;
    GetSpreadsheetData* loader = FindObjectOfType<GetSpreadsheetData>();
    // The loader's data path is needed to find the local copies, so an empty one ends the read.
    // Each early exit has to clear m_reading, or no further read would start.
    if (loader == nullptr || loader->DeviceDataPath.empty()) {
        // Before the loader's start there is nothing to compare with.
        m_reading = false;
        co_return;
    }
    bool markersChanged = false;
    bool categoriesChanged = false;
    co_await ReadTable(*loader, true, markersChanged);
    co_await ReadTable(*loader, false, categoriesChanged);
    // Waiting for both tables first means that a change to both leads to one reload, not two.
    if (markersChanged || categoriesChanged) {
        Apply(*loader);
    }
    m_reading = false;
}

// Records the text and returns true if its hash differs from the last one taken. While no hash is
// set, any text counts as new. A file that was saved again without changes is filtered out here.
bool CatalogWatch::Take(WatchedTable& table, std::string text) {
    const std::uint64_t hash = Fnv1a(text);
    if (table.hash == hash) {
        return false;
    }
    table.hash = hash;
    table.text = std::move(text);
    return true;
}

// Reads one table from the local copy, a file URL or the network, and remembers what is needed to
// skip an unchanged one next time. `changed` is written just where a text was obtained; on the
// other ways out it keeps the caller's false.
FrameTask CatalogWatch::ReadTable(GetSpreadsheetData& loader, bool markers, bool& changed) {
    WatchedTable& table = markers ? m_markers : m_categories;
    const std::string copyPath =
        loader.DeviceDataPath + "/" + std::string(markers ? kMarkerCopyName : kCategoryCopyName) + ".csv";
    if (!table.hash) {
        // The local copy is the text the loader took last: the first re-read compares with it.
        if (Result<std::string> copy = platform().files->ReadText(copyPath)) {
            // The result is ignored on purpose: this sets the baseline and is not a change. It
            // also fills the text that Apply passes on if just the other table changes. Without a
            // readable copy the hash stays unset, and the first text read counts as changed.
            Take(table, std::move(copy).value());
        }
    }
    const std::string& key = markers ? loader.Marker_SpreadsheetKey : loader.Category_SpreadsheetKey;
    const std::string& sheet = markers ? loader.Marker_SheetName : loader.Category_SheetName;
    const std::string url = loader.SpreadsheetUrl(key, sheet);
    std::string path;
    if (loader.ReadLocalFromFile) {
        path = copyPath;
    } else if (url.starts_with("file:")) {
        Result<std::string> local = FileUrlToPath(url);
        if (!local) {
            log().Error("Watch: {}", local.error());
            co_return;
        }
        path = std::move(local).value();
    }

    if (!path.empty()) {
        // A file is read again only when its time or size moved, and taken only when its text did.
        std::error_code timeError;
        std::error_code sizeError;
        // The time and size are taken before the text. If the file is written to in between, the
        // next read sees a different stamp and reads it again.
        const auto modified = std::filesystem::last_write_time(path, timeError);
        const auto size = std::filesystem::file_size(path, sizeError);
        if (timeError || sizeError) {
            log().Error("Watch: {} cannot be read: {}", path, (timeError ? timeError : sizeError).message());
            co_return;
        }
        if (table.modified == modified && table.size == size) {
            co_return;
        }
        table.modified = modified;
        table.size = size;
        Result<std::string> text = platform().files->ReadText(path);
        if (!text) {
            log().Error("Watch: {}", text.error());
            co_return;
        }
        changed = Take(table, std::move(text).value());
        co_return;
    }

    // The loader's own rule: a sheet name that cannot name a file is not requested.
    if (!platform().network->IsReachable() || !IsSafeFileName(sheet)) {
        co_return;
    }
    // Sends back the ETag and modification time of the last answer, so that a server which
    // supports them can reply "not modified" without sending the table.
    DownloadRequest request{url, std::nullopt, DownloadKind::Table, table.etag, table.lastModified};
    std::unique_ptr<Download> download = platform().downloads->Start(request);
    ++m_counts.requests;
    co_await WaitForDownload(*download);
    if (download->Failed()) {
        log().Error("Watch: {} could not be read again ({})", url, download->ErrorText());
        co_return;
    }
    if (download->NotModified()) {
        ++m_counts.notModified;
        co_return;
    }
    // The new validators are kept even if the text turns out to be the same, because a server may
    // give unchanged content a new ETag; Take still compares the text itself.
    table.etag = download->ETag();
    table.lastModified = download->LastModified();
    changed = Take(table, download->Text());
}

void CatalogWatch::Apply(GetSpreadsheetData& loader) {
    ++m_counts.changes;
    // Loading the checker is tried once, at the first change. If it fails, that is logged once and
    // the watch goes on reloading tables without checking them.
    if (!m_checkerTried) {
        m_checkerTried = true;
        Result<std::unique_ptr<CatalogChecker>> made = LoadCatalogChecker();
        if (made) {
            m_checker = std::move(made).value();
        } else {
            log().Error("Watch: the catalog checker is not available: {}", made.error());
        }
    }
    if (m_checker != nullptr && platform().codec != nullptr) {
        m_findings = m_checker->CheckTexts(m_markers.text, m_categories.text,
                                           platform().locale->CurrentNumberFormat(), *platform().codec);
        // Errors first, each table in sheet order.
        std::stable_sort(m_findings.begin(), m_findings.end(),
                         [](const LintFinding& a, const LintFinding& b) { return a.severity < b.severity; });
    }
    log().Info("Watch: the catalog changed; {} findings", m_findings.size());
    for (const LintFinding& finding : m_findings) {
        log().Info("Watch: {} {} row {} {}: {}", SeverityWord(finding.severity), TableWord(finding.table),
                   finding.row, finding.column, finding.reason);
    }
    // Both texts are passed even if one table changed; the other is the text remembered from
    // before. If the loader refuses them, the panel and the targets keep their old content and the
    // strip says so. The hashes are already updated by then, so the same texts are not offered
    // again until one changes.
    if (!loader.ReloadTables(m_markers.text, m_categories.text)) {
        ShowFindings("not loaded");
        return;
    }
    ++m_counts.reloads;
    RefreshOpenCategory(loader);
    RefreshTargets(loader);
    ShowFindings("reloaded");
}

void CatalogWatch::RefreshOpenCategory(const GetSpreadsheetData& loader) {
    auto* categories = FindObjectOfType<ManageCategories>();
    // Only a details panel that was filled: before the first opening there is nothing to refresh.
    if (categories == nullptr || categories->CategoryDetailTitle == nullptr ||
        categories->CategoryDetailTitle->text.empty()) {
        return;
    }
    const auto row =
        std::find_if(loader.categories.begin(), loader.categories.end(),
                     [&](const auto& category) { return category.ID == categories->SelectedCategoryID; });
    // If the selected category is no longer in the table, the panel keeps showing its old content.
    if (row == loader.categories.end()) {
        return;
    }
    // Labels that are not wired up are skipped, so a scene may leave some of them out.
    const auto set = [](Label* label, const std::string& text) {
        if (label != nullptr) {
            label->text = text;
        }
    };
    set(categories->CategoryDetailTitle, row->Category);
    set(categories->CategoryDetailDescription, row->Description);
    set(categories->DownloadNameButton, row->DownloadButtonName);
    set(categories->URLNameButton, row->URLButtonName);
    if (categories->OpenWebsite != nullptr) {
        categories->OpenWebsite->URL = row->URL;
    }
}

void CatalogWatch::RefreshTargets(const GetSpreadsheetData& loader) {
    auto* generation = FindObjectOfType<GenerateTrackers>();
    if (generation == nullptr) {
        return;
    }
    // A copy of the list, since targets are destroyed inside the loop. The weak handles give null
    // for a target that has gone in the meantime.
    const std::vector<Weak<SceneObject>> targets = generation->generatedTargets();
    for (const Weak<SceneObject>& weak : targets) {
        SceneObject* target = weak.get();
        Metadata* metadata = target != nullptr ? target->GetComponent<Metadata>() : nullptr;
        if (metadata == nullptr) {
            continue;
        }
        const auto row = std::find_if(loader.markers.begin(), loader.markers.end(),
                                      [&](const auto& marker) { return marker.Number == metadata->Number; });
        // A target survives if its row still exists under the same number and names the same
        // picture. Then new content is assigned in place, and identical content is left alone.
        if (row != loader.markers.end() && row->ImageTargetURL == metadata->ImageTargetURL) {
            // The cast compares just the content part of the row with what the target holds.
            if (!(static_cast<const MarkerRowContent&>(*row) == metadata->fields())) {
                // Shown on the marker's next dispatch; what is on screen now stays until then.
                metadata->AssignFrom(*row);
                log().Info("Watch: marker {} has new content", metadata->Number);
            }
            continue;
        }
        // Its picture changed or its row went: the target is dropped; preloading the category again
        // makes the new one.
        log().Info("Watch: marker {} is dropped: its {}", metadata->Number,
                   row == loader.markers.end() ? "row went" : "picture changed");
        auto& names = generation->GeneratedTargetList;
        // The name is removed before the target is destroyed, because it is read from the target
        // itself. Every entry with that name goes.
        names.erase(std::remove(names.begin(), names.end(), target->name()), names.end());
        engine().Destroy(*target);
    }
}

void CatalogWatch::ShowFindings(const std::string& note) {
    m_note = note;
    if (WatchFindings != nullptr) {
        WatchFindings->SetActive(true);
    }
    // Starts again from the first finding and gives it its full time before Update moves on.
    m_nextFinding = time().time + kFindingSeconds;
    ShowFinding(0);
}

void CatalogWatch::ShowFinding(std::size_t index) {
    m_shown = index;
    const auto errors = std::count_if(m_findings.begin(), m_findings.end(),
                                      [](const LintFinding& f) { return f.severity == LintSeverity::Error; });
    // Whatever is not an error counts as a warning. The counts cover the whole list, not just the
    // finding on show, so a single error turns the backdrop red while a warning is displayed.
    const auto warnings = static_cast<long>(m_findings.size()) - errors;
    if (FindingsBackdrop != nullptr) {
        FindingsBackdrop->color = errors > 0 ? kErrorRed : warnings > 0 ? kWarningAmber : kCleanGreen;
    }
    if (FindingsText == nullptr) {
        return;
    }
    if (m_findings.empty()) {
        FindingsText->text = fmt::format("Sheet {} \u00b7 no findings", m_note);
        return;
    }
    // The empty list has returned above, so size() - 1 cannot wrap around; the clamp keeps an
    // index past the end on the last finding.
    const LintFinding& finding = m_findings[std::min(index, m_findings.size() - 1)];
    std::string place = TableWord(finding.table);
    // A finding without a positive row number is shown with just its table, and its column if it
    // has one.
    if (finding.row > 0) {
        place += fmt::format(" row {}", finding.row);
    }
    if (!finding.column.empty()) {
        place += " " + finding.column;
    }
    std::string counts;
    if (errors > 0) {
        counts = fmt::format("{} error{}", errors, errors == 1 ? "" : "s");
    }
    if (warnings > 0) {
        counts +=
            fmt::format("{}{} warning{}", counts.empty() ? "" : " ", warnings, warnings == 1 ? "" : "s");
    }
    // With one error, two warnings and the first finding in markers row 5, column URL, the line
    // begins "Sheet reloaded · 1 error 2 warnings · 1/3 markers row 5 URL:". The reason comes
    // last, so it is what a cut shortens first.
    const std::string line = fmt::format("Sheet {} \u00b7 {} \u00b7 {}/{} {}: {}", m_note, counts, index + 1,
                                         m_findings.size(), place, finding.reason);
    FindingsText->text = Cut(line, kStripCharacters);
}

}  // namespace sheetlens
