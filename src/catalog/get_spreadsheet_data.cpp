/*
 * Loads the marker and category tables, from the online sheet or from copies saved on the device,
 * and hands the categories on to be shown. A download goes to a raw sheet file, is read back as
 * text and parsed; only an accepted text replaces the rows in memory and the saved copy. Markers
 * are loaded before categories, because accepting the categories also generates the category list.
 * When a table cannot be had online, the start falls back to the saved copies, and failing that
 * shows a problem message. The data directory must be chosen before copies are read or saved.
 */
#include "catalog/get_spreadsheet_data.h"

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "catalog/internet_connection.h"
#include "catalog/table_reader.h"
#include "categories/manage_categories.h"
#include "content_cache/download_content.h"
#include "platform/files.h"
#include "platform/storage_layout.h"

namespace sheetlens {
namespace {

// Present once a category table has been loaded on this device.
constexpr const char* kVersionKey = "version";
// A sheet's text goes to the log up to this many bytes; a whole 2 GB answer would be logged otherwise.
constexpr std::size_t kLoggedTextBytes = 4096;
constexpr const char* kUnreadableText =
    "The catalog could not be read: check the sheet's key and that it is shared";
constexpr const char* kNoSavedCopyText =
    "The saved copy of the catalog could not be read: connect to the internet and retry";

// `text` cut to kLoggedTextBytes at a character boundary, with a note of the full size when cut.
std::string LoggedText(const std::string& text) {
    if (text.size() <= kLoggedTextBytes) {
        return text;
    }
    // text[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back. A three-byte character starting at 4095 has a
    // continuation byte at 4096; the cut moves to 4095 and the whole character is dropped.
    std::size_t cut = kLoggedTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return fmt::format("{}... ({} bytes in all)", std::string_view(text).substr(0, cut), text.size());
}

void SetActiveIfAny(SceneObject* object, bool active) {
    if (object != nullptr) {
        object->SetActive(active);
    }
}

}  // namespace

void GetSpreadsheetData::Start() {
    StartTask(StartRoutine());
}

// Asks for the sheet as CSV, the same text that is later parsed and kept as the local copy.
std::string GetSpreadsheetData::SpreadsheetUrl(const std::string& key, const std::string& sheet) const {
    return SpreadsheetService + "/spreadsheets/d/" + key + "/gviz/tq?tqx=out:csv&sheet=" + sheet;
}

// Picks the source in a fixed order: the saved copies if the ReadLocalFromFile setting is on,
// whatever the network; then the online sheet if the network is reachable; then the saved copies,
// provided the version key shows an earlier load.
FrameTask GetSpreadsheetData::StartRoutine() {
    // Each run finds its peers and chooses the directory again, also when the connectivity check restarts it.
    DownloadContent = FindObjectOfType<sheetlens::DownloadContent>();
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    ManageCategories = FindObjectOfType<sheetlens::ManageCategories>();
    // Must come before any load: with an empty path, ReadString returns nothing and SaveCSVFile
    // refuses to write.
    DeviceDataPath = ChooseDataDirectory(platform());
    SetActiveIfAny(ManageCategories != nullptr ? ManageCategories->VexlorPanel : nullptr, true);
    if (InternetConnection != nullptr) {
        InternetConnection->HideCatalogMessages();
    }

    if (ReadLocalFromFile) {
        if (!LoadLocalCopies()) {
            ShowProblem(kNoSavedCopyText);
        }
        co_return;
    }
    if (platform().network->IsReachable()) {
        // Both results live in this task's frame while it waits; LoadBothTables writes to them
        // through references.
        TableResult markerResult;
        TableResult categoryResult;
        co_await LoadBothTables(markerResult, categoryResult);
        if (markerResult.outcome != TableOutcome::Delivered) {
            // A sign-in page, a missing or private sheet: the saved copy serves, else the visitor is told.
            StartFromLocalCopies(ProblemMessage(markerResult));
        } else if (categoryResult.outcome != TableOutcome::Delivered) {
            // Only the category step hides the start-up panel: without it the start would never end.
            LoadLocalCategories(ProblemMessage(categoryResult));
        }
        co_return;
    }
    if (!platform().preferences->HasKey(kVersionKey)) {
        // First start without network: nothing to read; the connectivity panels take over.
        co_return;
    }
    if (InternetConnection != nullptr) {
        InternetConnection->ShowWorkWithoutInternet(InternetConnection::WorkOfflineCause::NoNetwork);
    }
    if (!LoadLocalCopies()) {
        ShowProblem(kNoSavedCopyText);
    }
}

// Used when the online markers failed, so both tables come from the device and match each other in
// origin. The version key is tested first: without it the copies are not even read, and the
// visitor sees the download's own problem.
void GetSpreadsheetData::StartFromLocalCopies(const std::string& problem) {
    if (platform().preferences->HasKey(kVersionKey) && LoadLocalCopies()) {
        log().Info("Working from the saved copy of the catalog");
        if (InternetConnection != nullptr) {
            InternetConnection->ShowWorkWithoutInternet(
                InternetConnection::WorkOfflineCause::SheetUnreadable);
        }
        return;
    }
    ShowProblem(problem);
}

// Used when the online markers were accepted but the categories were not: the new markers stay,
// and only the categories come from the saved copy.
void GetSpreadsheetData::LoadLocalCategories(const std::string& problem) {
    m_textSource = DeviceDataPath + "/" + std::string(kCategoryCopyName) + ".csv";
    const std::string copy = ReadString(std::string(kCategoryCopyName));
    // ReadString gives an empty text for a missing file, a failed read or no data directory alike,
    // so one test covers them all before parsing.
    const bool loaded = !copy.empty() && LoadCategoriesFromText(copy);
    m_textSource.clear();
    if (loaded) {
        if (InternetConnection != nullptr) {
            InternetConnection->ShowWorkWithoutInternet(
                InternetConnection::WorkOfflineCause::SheetUnreadable);
        }
        return;
    }
    log().Error("No local category copy to start from; the catalog waits for a retry");
    ShowProblem(problem);
}

void GetSpreadsheetData::ShowProblem(const std::string& message) {
    // "Loading the catalog" would stay up for good otherwise: the problem panel says what is wrong.
    SetActiveIfAny(ManageCategories != nullptr ? ManageCategories->VexlorPanel : nullptr, false);
    if (InternetConnection != nullptr) {
        InternetConnection->HideCatalogMessages();
        InternetConnection->ShowCatalogProblem(message);
    } else {
        log().Error("Catalog not loaded: {}", message);
    }
}

// The outcome decides first, as a refused name or a rejected text says more than any HTTP status.
// Otherwise the status picks the message: 404 points to the key and name, 0 to the connection, and
// 503 ends in the general "HTTP 503" text.
std::string GetSpreadsheetData::ProblemMessage(const TableResult& result) {
    switch (result.outcome) {
        case TableOutcome::Refused:
            return "The catalog's sheet name cannot be used: check the app's settings";
        case TableOutcome::Rejected:
            // A private sheet answers with a sign-in page, which is no table either.
            return kUnreadableText;
        case TableOutcome::DownloadFailed:
        case TableOutcome::Delivered:
            break;
    }
    if (result.status == 404) {
        return "The catalog was not found: check the sheet's key and name";
    }
    if (result.status == 401 || result.status == 403) {
        return kUnreadableText;
    }
    if (result.status == 0) {
        return "The catalog service could not be reached: check the connection and retry";
    }
    return fmt::format("The catalog service failed (HTTP {}): retry in a moment", result.status);
}

// The categories are tried only after the markers were accepted. If they then fail, the result is
// false although the markers from the copy are already in memory.
bool GetSpreadsheetData::LoadLocalCopies() {
    // Set around the parsing only, so that a rejection in the log names the file the text came
    // from.
    m_textSource = DeviceDataPath + "/" + std::string(kMarkerCopyName) + ".csv";
    bool loaded = LoadMarkersFromText(ReadString(std::string(kMarkerCopyName)));
    if (loaded) {
        m_textSource = DeviceDataPath + "/" + std::string(kCategoryCopyName) + ".csv";
        loaded = LoadCategoriesFromText(ReadString(std::string(kCategoryCopyName)));
    }
    m_textSource.clear();
    return loaded;
}

// `categories` is left untouched when the markers fail, so callers must look at `markers` first.
// Markers that were accepted stay loaded and saved even if the category table then fails.
FrameTask GetSpreadsheetData::LoadBothTables(TableResult& markers, TableResult& categories) {
    bool markersAccepted = false;
    // Capturing the local flag by reference works because LoadTable calls the callback before it
    // ends, and this task waits for it.
    Responce loadMarkers = [this, &markersAccepted](const std::string& text) {
        markersAccepted = LoadMarkersFromText(text);
    };
    co_await LoadTable(Marker_SpreadsheetKey, Marker_SheetName, std::move(loadMarkers), markers);
    if (!markersAccepted) {
        // Tells a text that arrived but is no table from a download that failed. A sign-in page
        // served as a normal answer is Delivered, is refused by the parser and becomes Rejected; a
        // failed download keeps its outcome and status for ProblemMessage.
        if (markers.outcome == TableOutcome::Delivered) {
            markers.outcome = TableOutcome::Rejected;
        }
        co_return;
    }
    bool categoriesAccepted = false;
    Responce loadCategories = [this, &categoriesAccepted](const std::string& text) {
        categoriesAccepted = LoadCategoriesFromText(text);
    };
    co_await LoadTable(Category_SpreadsheetKey, Category_SheetName, std::move(loadCategories), categories);
    if (!categoriesAccepted && categories.outcome == TableOutcome::Delivered) {
        categories.outcome = TableOutcome::Rejected;
    }
}

// The result is dropped here: a caller learns of a failure only from the log and from its callback
// not being called. The same holds for the category version below.
FrameTask GetSpreadsheetData::cr_LoadMarkerTable(Responce responce) {
    TableResult result;
    co_await LoadTable(Marker_SpreadsheetKey, Marker_SheetName, std::move(responce), result);
}

FrameTask GetSpreadsheetData::cr_LoadCategoryTable(Responce responce) {
    TableResult result;
    co_await LoadTable(Category_SpreadsheetKey, Category_SheetName, std::move(responce), result);
}

// Fetches one sheet and passes its text to `responce`, which is called at most once and only for a
// text that was downloaded and read. `key` and `sheet` are copies held by the task, but `result`
// is a reference and must outlive it.
FrameTask GetSpreadsheetData::LoadTable(std::string key, std::string sheet, Responce responce,
                                        TableResult& result) {
    log().Info("Start Marker Sheets Request");
    // Cleared first, so an early return cannot leave an outcome from a previous request.
    result = TableResult{};
    // The sheet name becomes part of a file name below, so a name with a path in it has to be
    // refused before anything is requested.
    if (!IsSafeFileName(sheet)) {
        log().Error("Sheet name \"{}\" cannot name a file; the sheet is not requested", sheet);
        co_return;
    }
    const std::string url = SpreadsheetUrl(key, sheet);
    const std::string sheetFile = platform().files->PersistentDataPath() + "/" + RawSheetFileName(sheet);

    // The service replaces the raw sheet file only when the request succeeds, so a failed request
    // leaves the last good sheet in place.
    std::unique_ptr<sheetlens::Download> download =
        platform().downloads->Start(DownloadRequest{url, sheetFile, DownloadKind::Table});
    co_await WaitForDownload(*download);
    if (download->Failed()) {
        // An error page is not a table: handing it on would replace the local copy with it.
        log().Error("Sheet request failed: {} ({})", url, download->ErrorText());
        result = TableResult{TableOutcome::DownloadFailed, download->StatusCode()};
        co_return;
    }
    download.reset();

    Result<std::string> text = platform().files->ReadText(sheetFile);
    if (!text) {
        log().Error("Sheet file could not be read: {}", text.error());
        result.outcome = TableOutcome::DownloadFailed;
        co_return;
    }
    log().Info("Result: {}", LoggedText(*text));
    result.outcome = TableOutcome::Delivered;
    // An empty callback is allowed: the sheet is then downloaded and logged, but not parsed.
    if (responce) {
        // The reader's verdict names where the text came from.
        m_textSource = url;
        // Runs to its end before the next line, with no wait in between, so no other frame task
        // can see or change the source note meanwhile.
        responce(*text);
        m_textSource.clear();
    }
}

// Parses into a local result first, so a rejected text leaves both the current rows and the saved
// copy as they were.
bool GetSpreadsheetData::LoadMarkersFromText(const std::string& text) {
    auto read = ReadTable<SpreadsheetContentMetadata>(text, platform().locale->CurrentNumberFormat());
    if (!read) {
        log().Error("Marker table rejected: {}{}", read.error(), SourceNote());
        return false;
    }
    markers = std::move(read).value();
    // The raw text is saved rather than the parsed rows, so a later start puts it through the same
    // reader. When the text came from the local copy, this writes the same content back.
    SaveCSVFile(std::string(kMarkerCopyName), text);
    log().Info("Markers Amount: {}", markers.size());
    return true;
}

bool GetSpreadsheetData::LoadCategoriesFromText(const std::string& text) {
    auto read = ReadTable<CategoryMetadata>(text, platform().locale->CurrentNumberFormat());
    if (!read) {
        log().Error("Category table rejected: {}{}", read.error(), SourceNote());
        return false;
    }
    categories = std::move(read).value();
    SaveCSVFile(std::string(kCategoryCopyName), text);
    log().Info("Categories Amount: {}", categories.size());
    // Comes after `categories` has been replaced, so the list is generated with the new rows in
    // place. Without a category list in the scene the load still counts as successful.
    if (ManageCategories != nullptr) {
        ManageCategories->GenerateCategories();
    }
    return true;
}

// Takes both tables or neither as far as parsing goes. Each text is parsed twice: here as a check
// whose rows are thrown away, then again by the loaders, which store and save them.
bool GetSpreadsheetData::ReloadTables(const std::string& markersText, const std::string& categoriesText) {
    const NumberFormat numbers = platform().locale->CurrentNumberFormat();
    // Checked first: a marker table taken with its category table refused would leave the two apart.
    auto markerRows = ReadTable<SpreadsheetContentMetadata>(markersText, numbers);
    auto categoryRows = ReadTable<CategoryMetadata>(categoriesText, numbers);
    if (!markerRows || !categoryRows) {
        // If both tables are bad, only the marker table's error is reported.
        log().Error("The changed catalog is not taken: {}", !markerRows
                                                                ? "marker table: " + markerRows.error()
                                                                : "category table: " + categoryRows.error());
        return false;
    }
    return LoadMarkersFromText(markersText) && LoadCategoriesFromText(categoriesText);
}

// A failed save is logged and not passed on: the loaders still return true, and the session works
// with the rows in memory.
void GetSpreadsheetData::SaveCSVFile(const std::string& name, const std::string& csv) {
    if (DeviceDataPath.empty()) {
        // Without a data directory the path would land in the file system's root.
        log().Error("No data directory; {}.csv is not saved", name);
        return;
    }
    const std::string path = DeviceDataPath + "/" + name + ".csv";
    if (Status written = platform().files->WriteText(path, csv); !written) {
        log().Error("Could not save {}: {}", path, written.error());
        return;
    }
    log().Info(path);
}

// Callers cannot tell a missing copy from an empty or unreadable one; of these, only the failed
// read leaves an error line.
std::string GetSpreadsheetData::ReadString(const std::string& sheet) {
    if (DeviceDataPath.empty()) {
        return {};
    }
    const std::string path = DeviceDataPath + "/" + sheet + ".csv";
    if (!platform().files->Exists(path)) {
        return {};
    }
    Result<std::string> text = platform().files->ReadText(path);
    if (!text) {
        log().Error("Could not read {}: {}", path, text.error());
        return {};
    }
    log().Info("Sheet: {}  {}", sheet, LoggedText(*text));
    return std::move(text).value();
}

// Appended directly to a rejection message, hence the leading space. It is empty when no source
// was set, as in ReloadTables.
std::string GetSpreadsheetData::SourceNote() const {
    return m_textSource.empty() ? std::string() : fmt::format(" ({})", m_textSource);
}

void GetSpreadsheetData::DownloadTrackers() {
    log().Info("Download Trackers");
    if (ManageCategories == nullptr) {
        log().Error("Download Trackers: no category list in the scene");
        return;
    }
    // The selected category's ID is itself the preference key: for ID 7 the entry "7" is read, and
    // the value 1 lets the preloading start without a network.
    const std::string categoryKey = std::to_string(ManageCategories->SelectedCategoryID);
    if (platform().network->IsReachable() || platform().preferences->GetInt(categoryKey) == 1) {
        log().Info("Markers were downloaded previously or will be downloaded.");
        ManageCategories->SetCategoryIDtoList();
        if (DownloadContent != nullptr) {
            // Owned by the preloading component, so that its failure step can stop it.
            DownloadContent->StartTask(DownloadContent->PreloadContent());
        }
        return;
    }
    log().Info("Category Markers were not yet downloaded");
    // Offline and without that entry, the download panel is shown without its progress slider,
    // together with the no-connection notice.
    SetActiveIfAny(ManageCategories->DownloadPanel, true);
    SetActiveIfAny(ManageCategories->LoaderPercentageSlider, false);
    SetActiveIfAny(InternetConnection != nullptr ? InternetConnection->NoInternetConnection : nullptr, true);
}

void GetSpreadsheetData::CompareVersions() {
    const int version = platform().preferences->GetInt(kVersionKey);
    log().Info("Version: {}", version);
    // The order of the tests matters. Offline with version 3 goes on to preload; offline with
    // version 0 falls to the second test, since 0 is not 1, and stops at the download panel.
    // Online, only version 1 goes on, and version 2 stops at the panel.
    if (!platform().network->IsReachable() && version != 0) {
        log().Info("1 - No Internet, but not the first app Launch");
    } else if (version != 1) {
        log().Info("3 - Enable 'No Internet Connection'.");
        SetActiveIfAny(InternetConnection != nullptr ? InternetConnection->DownloadPanel : nullptr, true);
        return;
    } else {
        log().Info("2 - Internet available, but not the first app Launch. Versions the same.");
    }
    SetActiveIfAny(InternetConnection != nullptr ? InternetConnection->NoInternetConnection : nullptr, false);
    if (DownloadContent != nullptr) {
        // Set before the preloading starts, from the marker rows now in memory: 12 rows give 12.
        DownloadContent->AmountDownloaded = static_cast<int>(markers.size());
        DownloadContent->PreloadWithoutPopups();
    }
}

// Fetches both tables again without touching any panel. The results are not looked at: a table
// that fails keeps its present rows and saved copy, and only the log tells.
FrameTask GetSpreadsheetData::Download() {
    if (!platform().network->IsReachable()) {
        co_return;
    }
    TableResult markerResult;
    TableResult categoryResult;
    co_await LoadBothTables(markerResult, categoryResult);
}

}  // namespace sheetlens
