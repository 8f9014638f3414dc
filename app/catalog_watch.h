#pragma once

// The live preview for editors: while `watch` is on, the two tables are read again every few seconds
// (conditional requests where the server offers validators, a content hash otherwise; the file's time
// and size, then its hash, for local tables). A change is checked with the catalog checker, its findings
// go to a strip along the top edge, and the catalog and the open category are reloaded in place: the
// camera and the tracked markers stay, a marker whose row changed shows its new content on its next
// dispatch, and only a marker whose picture changed or whose row went is dropped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/ui.h"
#include "lint_command.h"

namespace sheetlens {

class GetSpreadsheetData;

// The checker of the live preview, made when the first change is seen: the desktop loads it from the
// lint module (catalog_checker_module.cpp); where there is none (the web) an error, and the watch
// reloads changes unchecked.
Result<std::unique_ptr<CatalogChecker>> LoadCatalogChecker();

class CatalogWatch final : public ComponentOf<CatalogWatch> {
  public:
    // ---- Designer settings ----
    bool watch = false;
    float intervalSeconds = 3;
    // The findings strip, its backdrop and its line.
    SceneObject* WatchFindings = nullptr;
    ImageView* FindingsBackdrop = nullptr;
    Label* FindingsText = nullptr;

    // ---- Operations ----
    // One re-read now, unless one runs already.
    void ReloadNow();
    bool IsReading() const { return m_reading; }

    // What the watch has done so far, for tests and scripts.
    struct Counts {
        int reads = 0;        // re-reads of both tables
        int requests = 0;     // requests to the spreadsheet service
        int notModified = 0;  // of those, answered "not modified"
        int changes = 0;      // re-reads that found a table changed
        int reloads = 0;      // changes the loader took
    };
    const Counts& counts() const { return m_counts; }
    const LintFindings& findings() const { return m_findings; }

  protected:
    void Update() override;

  private:
    // What is known of one table's source since it was last read.
    struct WatchedTable {
        std::string etag;
        std::string lastModified;
        std::optional<std::filesystem::file_time_type> modified;
        std::uintmax_t size = 0;
        std::optional<std::uint64_t> hash;
        std::string text;
    };

    FrameTask Reread();
    FrameTask ReadTable(GetSpreadsheetData& loader, bool markers, bool& changed);
    // Keeps `text` as the table's latest; true when it differs from the last one.
    static bool Take(WatchedTable& table, std::string text);
    void Apply(GetSpreadsheetData& loader);
    void RefreshOpenCategory(const GetSpreadsheetData& loader);
    void RefreshTargets(const GetSpreadsheetData& loader);
    void ShowFindings(const std::string& note);
    void ShowFinding(std::size_t index);

    WatchedTable m_markers;
    WatchedTable m_categories;
    bool m_reading = false;
    double m_nextRead = 0;
    Counts m_counts;
    LintFindings m_findings;
    std::string m_note;
    std::size_t m_shown = 0;
    double m_nextFinding = 0;
    // Loaded from the lint module at the first change; none when it cannot be loaded.
    std::shared_ptr<CatalogChecker> m_checker;
    bool m_checkerTried = false;
};

}  // namespace sheetlens
