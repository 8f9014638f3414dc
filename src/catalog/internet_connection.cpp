/*
 * Decides from two facts, whether marker rows are loaded and whether the network is reachable,
 * which panels are up and whether the catalog's start task runs again. The poll component calls
 * the main check in a timed window and is switched off by that check once markers exist. A
 * per-frame watch works separately: it takes offline banners down when the network returns and
 * offers a retry if either table is still empty. Restarts go through one task handle, so a new one
 * replaces the last. Panels and labels are optional, and the helpers accept null.
 */
#include "catalog/internet_connection.h"

#include "catalog/get_spreadsheet_data.h"
#include "categories/manage_categories.h"
#include "content_cache/download_content.h"
#include "presentation/parse_data.h"

namespace sheetlens {
namespace {

// Reads the panel's own flag, not its parents', so a panel under a hidden parent still counts as
// shown. A true result also proves the pointer is not null, which callers rely on before using the
// panel directly.
bool IsShown(const SceneObject* panel) {
    return panel != nullptr && panel->activeSelf();
}

void Show(SceneObject* panel, bool shown) {
    if (panel != nullptr && panel->activeSelf() != shown) {
        panel->SetActive(shown);
    }
}

}  // namespace

void InternetConnection::Awake() {
    GetSpreadsheetData = FindObjectOfType<sheetlens::GetSpreadsheetData>();
    DownloadContent = FindObjectOfType<sheetlens::DownloadContent>();
    CheckInternetConnection = FindObjectOfType<sheetlens::CheckInternetConnection>();
    parseData = FindObjectOfType<sheetlens::parseData>();
}

// Loaded markers end the check before the network is looked at: the poll is disabled and the
// no-network panel stays as it was. Callers that need the network state must therefore ask for it
// themselves.
void InternetConnection::CheckInternet() {
    if (GetSpreadsheetData != nullptr && !GetSpreadsheetData->markers.empty()) {
        if (CheckInternetConnection != nullptr) {
            CheckInternetConnection->SetEnabled(false);
        }
        log().Info("Disable CheckInternetConnection script");
        return;
    }
    if (platform().network->IsReachable()) {
        Show(NoInternetConnection, false);
        log().Info("Disable No Internet Connection Panel. Check internet connection!");
    } else {
        Show(NoInternetConnection, true);
        log().Info("Error. Check internet connection!");
    }
}

void InternetConnection::CheckIfSpreadsheetEmpty() {
    CheckInternet();
    if (GetSpreadsheetData == nullptr || DownloadContent == nullptr) {
        log().Error(
            "CheckIfSpreadsheetEmpty: the catalog loader or the preloading is missing from the scene");
        return;
    }
    // With 12 marker rows, 12 downloaded pictures close the panel and end here, while 9
    // downloaded, or a table with no rows at all, goes on to a fresh start.
    const auto markerCount = GetSpreadsheetData->markers.size();
    if (markerCount == 0) {
        log().Info("<color=red>No trackers were downloaded yet. Start again.</color>");
    } else if (DownloadContent->AmountDownloaded == static_cast<int>(markerCount)) {
        Show(DownloadPanel, false);
        log().Info("<color=red>Trackers were already downloaded</color>");
        return;
    } else {
        log().Info("<color=red>Some trackers were downloaded, but not all. Start again.</color>{} != {}",
                   markerCount, DownloadContent->TargetsList.size());
    }
    Show(DownloadPanel, true);
    DownloadContent->ResetLoadingCache();
    RestartCatalog();
}

// Uses the loader without a null test, so callers must check it first.
void InternetConnection::RestartCatalog() {
    // Two start tasks at once would both build the category list and write the same files.
    StopTask(m_restart);
    m_restart = StartTask(GetSpreadsheetData->StartRoutine());
}

void InternetConnection::CloseRepeatDownload() {
    Show(RepeatDownload, false);
    ShowRepeatDownloadText({});
}

void InternetConnection::ShowRepeatDownload(const std::string& message) {
    ShowRepeatDownloadText(message);
    Show(RepeatDownload, true);
}

void InternetConnection::ShowRepeatDownloadText(const std::string& message) {
    if (RepeatDownloadText != nullptr) {
        RepeatDownloadText->text = message.empty() ? kDownloadFailedText : message;
    }
}

void InternetConnection::ShowWorkWithoutInternet(WorkOfflineCause cause) {
    // Stored even when there is no label, because the network watch reads it to decide whether a
    // regained network takes the banner down.
    m_workOfflineCause = cause;
    if (WorkWithoutInternetText != nullptr) {
        WorkWithoutInternetText->text =
            cause == WorkOfflineCause::NoNetwork ? kNoNetworkText : kSavedCopyText;
    }
    Show(WorkWithoutInternet, true);
}

void InternetConnection::ShowCatalogProblem(const std::string& message) {
    log().Error("Catalog not loaded: {}", message);
    if (CatalogProblemText != nullptr) {
        CatalogProblemText->text = message;
    }
    Show(CatalogProblem, true);
}

void InternetConnection::HideCatalogMessages() {
    Show(CatalogProblem, false);
    Show(WorkWithoutInternet, false);
}

void InternetConnection::Update() {
    WatchNetwork();
    HideRetryOfLostMarker();
}

void InternetConnection::WatchNetwork() {
    const bool offlineShown =
        IsShown(NoInternetConnection) ||
        (IsShown(WorkWithoutInternet) && m_workOfflineCause == WorkOfflineCause::NoNetwork);
    if (!offlineShown) {
        // Forgetting the last look lets the next banner be checked on its first frame instead of
        // waiting out an old interval.
        m_lastNetworkLook.reset();
        return;
    }
    const double now = time().time;
    // With the interval at 0.5, a look at 10.0 skips the frame at 10.4 and looks again at 10.5.
    if (m_lastNetworkLook && now - *m_lastNetworkLook < kNetworkWatchInterval) {
        return;
    }
    m_lastNetworkLook = now;
    if (!platform().network->IsReachable()) {
        return;
    }
    log().Info("The network is back");
    Show(NoInternetConnection, false);
    // A banner about an unreadable sheet stays up, since a working network does not cure that.
    if (m_workOfflineCause == WorkOfflineCause::NoNetwork) {
        Show(WorkWithoutInternet, false);
    }
    // A start that found no catalog must not leave an empty list behind: the retry is offered.
    const bool catalogMissing = GetSpreadsheetData != nullptr && (GetSpreadsheetData->markers.empty() ||
                                                                  GetSpreadsheetData->categories.empty());
    // A problem panel already up keeps its more specific message.
    if (catalogMissing && !IsShown(CatalogProblem)) {
        if (CatalogProblemText != nullptr) {
            CatalogProblemText->text = kNetworkBackText;
        }
        if (const auto* list = GetSpreadsheetData->ManageCategories) {
            Show(list->VexlorPanel, false);  // nothing is loading any more
        }
        Show(CatalogProblem, true);
    }
}

void InternetConnection::HideRetryOfLostMarker() {
    if (!IsShown(RepeatDownload) || parseData == nullptr || parseData->ARContent == nullptr) {
        return;
    }
    // The content root sits under the found target, which is hidden when its marker is lost.
    if (!parseData->ARContent->gameObject().activeInHierarchy()) {
        log().Info("Retry panel closed: its marker was lost");
        RepeatDownload->SetActive(false);
        ShowRepeatDownloadText({});
    }
}

void InternetConnection::CheckInternetForRepeatButton() {
    // This may return early without testing the network, hence the separate test that follows.
    CheckInternet();
    if (!platform().network->IsReachable()) {
        Show(RepeatDownload, true);
        log().Info("Error. Check internet connection!");
        return;
    }
    if (IsShown(RepeatDownload)) {
        // Hidden before the download is repeated, so that a retry panel raised during that call is
        // not closed again here.
        RepeatDownload->SetActive(false);
        ShowRepeatDownloadText({});
        if (parseData != nullptr) {
            parseData->RepeatDownload();
        }
    }
}

void InternetConnection::RetryCatalog() {
    if (!platform().network->IsReachable()) {
        // One banner in the strip at a time.
        Show(WorkWithoutInternet, false);
        Show(NoInternetConnection, true);
        log().Info("Error. Check internet connection!");
        return;
    }
    Show(NoInternetConnection, false);
    Show(CatalogProblem, false);
    if (GetSpreadsheetData != nullptr) {
        // The poll can show the panel while the loader's own start still waits for a table: one start only.
        GetSpreadsheetData->StopAllTasks();
        RestartCatalog();
    }
}

void CheckInternetConnection::resetTime() {
    startTime = 0;
}

void CheckInternetConnection::Start() {
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    if (InternetConnection != nullptr) {
        InternetConnection->CheckInternet();
    }
}

void CheckInternetConnection::Update() {
    if (!autoCheck) {
        return;
    }
    startTime += time().deltaTime;
    if (startTime <= static_cast<float>(CheckScreenTimeAfter)) {
        return;
    }
    // Never while the no-network panel is up: the poll notices a lost network, not a regained one.
    if (InternetConnection != nullptr && !IsShown(InternetConnection->NoInternetConnection)) {
        InternetConnection->CheckInternet();
    }
    // With a period of 10 and a window of 2, the check runs each frame once the timer passes 10,
    // up to and including the first frame past 12, which sets it back to 0. The timer also
    // advances while the no-network panel holds the check back.
    if (startTime - showInternetConnectionPanel > static_cast<float>(CheckScreenTimeAfter)) {
        startTime = 0;
    }
}

}  // namespace sheetlens
