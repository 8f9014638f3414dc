#pragma once

// The connectivity panels: whether the network is there, whether the catalog must be loaded again after
// a failed marker picture download, and the retry button that repeats the last content download.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class CheckInternetConnection;
class DownloadContent;
class GetSpreadsheetData;
class parseData;

class InternetConnection final : public ComponentOf<InternetConnection> {
  public:
    // ---- Designer settings ----
    SceneObject* NoInternetConnection = nullptr;
    SceneObject* RepeatDownload = nullptr;
    SceneObject* DownloadPanel = nullptr;
    SceneObject* WorkWithoutInternet = nullptr;
    // The banner's text: offline, or working from the saved copy of a catalog that could not be read.
    Label* WorkWithoutInternetText = nullptr;
    // Panel saying why the catalog could not be loaded, with a retry; shown when no local copy helps.
    SceneObject* CatalogProblem = nullptr;
    Label* CatalogProblemText = nullptr;
    // The retry panel's text: kDownloadFailedText unless a presenter says why it shows.
    Label* RepeatDownloadText = nullptr;

    // ---- Peers, found at set-up ----
    sheetlens::GetSpreadsheetData* GetSpreadsheetData = nullptr;
    sheetlens::DownloadContent* DownloadContent = nullptr;
    sheetlens::CheckInternetConnection* CheckInternetConnection = nullptr;
    sheetlens::parseData* parseData = nullptr;

    // ---- Operations ----
    void CheckInternet();
    // After a failed marker picture download.
    void CheckIfSpreadsheetEmpty();
    // Bound to the retry button of the RepeatDownload panel.
    void CheckInternetForRepeatButton();
    // Bound to the retry button of the NoInternetConnection panel: loads the catalog again once the
    // network is back, for a start that could not build the category list.
    void RetryCatalog();
    // Bound to the close button of the RepeatDownload panel.
    void CloseRepeatDownload();
    // Shows the retry panel saying `message` (empty: kDownloadFailedText) until it is hidden.
    void ShowRepeatDownload(const std::string& message);

    // Why the catalog is not the online one, for the banner and the problem panel.
    enum class WorkOfflineCause : std::uint8_t { NoNetwork, SheetUnreadable };
    void ShowWorkWithoutInternet(WorkOfflineCause cause);
    void ShowCatalogProblem(const std::string& message);
    // Hides the catalog's own messages when a start begins again.
    void HideCatalogMessages();

    // How often the banners look whether the network is back, in seconds of frame time.
    static constexpr double kNetworkWatchInterval = 0.5;
    static constexpr const char* kNoNetworkText = "Working without internet";
    static constexpr const char* kDownloadFailedText = "The download failed";
    static constexpr const char* kSavedCopyText = "Sheet unreadable: working from the saved copy";
    static constexpr const char* kNetworkBackText = "The network is back: retry to load the catalog";

  protected:
    // Peers are found at wake-up, so that the poll's set-up check (at Start) finds them in place.
    void Awake() override;
    // Hides the banners once the network is back, and the retry panel once its marker is lost.
    void Update() override;

  private:
    void ShowRepeatDownloadText(const std::string& message);
    // Starts the loader's start task again as a task of this component (the caller stops all of the
    // preloading component's tasks right after), replacing a restart still under way.
    void RestartCatalog();

    void WatchNetwork();
    void HideRetryOfLostMarker();

    TaskHandle m_restart;
    std::optional<double> m_lastNetworkLook;
    WorkOfflineCause m_workOfflineCause = WorkOfflineCause::NoNetwork;
};

// The poll: runs the main check in a window of every period until the marker table holds rows.
class CheckInternetConnection final : public ComponentOf<CheckInternetConnection> {
  public:
    sheetlens::InternetConnection* InternetConnection = nullptr;

    // ---- Designer settings ----
    bool autoCheck = true;  // `auto` in the scene; a C++ keyword, so spelled out here
    int CheckScreenTimeAfter = 10;
    float showInternetConnectionPanel = 2.0F;

    // ---- State ----
    float startTime = 0;

    // Bound to a button: restarts the timer.
    void resetTime();

  protected:
    void Start() override;
    void Update() override;
};

}  // namespace sheetlens
