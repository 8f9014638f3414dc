#pragma once

// The catalog loader: brings the marker table and the category table into the app, keeps a local copy
// of each for starts without network, and owns the two record arrays every other component reads.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "engine/engine.h"

namespace sheetlens {

class DownloadContent;
class InternetConnection;
class ManageCategories;

class GetSpreadsheetData final : public ComponentOf<GetSpreadsheetData> {
  public:
    // ---- Designer settings ----
    // Scheme and host of the spreadsheet service; the table path follows it.
    std::string SpreadsheetService = "https://docs.google.com";
    std::string Marker_SpreadsheetKey;
    std::string Marker_SheetName;
    std::string Category_SpreadsheetKey;
    std::string Category_SheetName;
    bool ReadLocalFromFile = false;

    // ---- State ----
    std::vector<SpreadsheetContentMetadata> markers;
    std::vector<CategoryMetadata> categories;
    std::string DeviceDataPath;
    sheetlens::DownloadContent* DownloadContent = nullptr;
    sheetlens::InternetConnection* InternetConnection = nullptr;
    sheetlens::ManageCategories* ManageCategories = nullptr;

    // ---- Operations ----
    using Responce = std::function<void(const std::string&)>;

    // The start task: runs at set-up and again when the connectivity check restarts the catalog.
    FrameTask StartRoutine();
    // The table tasks: download the table and hand its text to `responce` (which may be empty).
    FrameTask cr_LoadMarkerTable(Responce responce);
    FrameTask cr_LoadCategoryTable(Responce responce);
    // Reads the text as a table into the array, saves it as the local copy, logs the count. Returns
    // whether the text was accepted.
    bool LoadMarkersFromText(const std::string& text);
    bool LoadCategoriesFromText(const std::string& text);
    // Both texts again, for a live preview: only when the reader accepts both are the arrays and their
    // local copies replaced and the list rebuilt; otherwise the catalog stays as it was. Returns whether
    // they were.
    bool ReloadTables(const std::string& markersText, const std::string& categoriesText);
    void SaveCSVFile(const std::string& name, const std::string& csv);
    std::string ReadString(const std::string& sheet);
    // Bound to the details panel's download button.
    void DownloadTrackers();
    // Resumes a category fetched on an earlier start.
    void CompareVersions();
    // Downloads both tables again when the network is reachable.
    FrameTask Download();

    // The URL of a table on the spreadsheet service.
    std::string SpreadsheetUrl(const std::string& key, const std::string& sheet) const;

  protected:
    void Start() override;

  private:
    // How a table task ended. The category table follows only an accepted marker table.
    enum class TableOutcome : std::uint8_t { Delivered, Rejected, DownloadFailed, Refused };
    struct TableResult {
        TableOutcome outcome = TableOutcome::Refused;
        long status = 0;  // the HTTP status of a failed request, 0 without an answer
    };

    FrameTask LoadTable(std::string key, std::string sheet, Responce responce, TableResult& result);
    // The marker table task and, once its text is accepted, the category table task. A text the reader
    // rejected ends as Rejected.
    FrameTask LoadBothTables(TableResult& markers, TableResult& categories);
    // After a marker sheet that could not be had online: the local copies, saying so, or the problem
    // panel with `problem` when there are none to read.
    void StartFromLocalCopies(const std::string& problem);
    // After a category sheet that could not be had: the local category copy, or the problem panel.
    void LoadLocalCategories(const std::string& problem);
    // Marker copy first; a rejected marker copy leaves the category copy unread. True when both were
    // accepted.
    bool LoadLocalCopies();
    // What the visitor is told about a sheet that could not be had.
    static std::string ProblemMessage(const TableResult& result);
    void ShowProblem(const std::string& message);
    // " (URL or path)" of the text being read, for the rejection line; empty for texts from callers.
    std::string SourceNote() const;

    std::string m_textSource;
};

}  // namespace sheetlens
