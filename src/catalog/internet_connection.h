#pragma once

// The connectivity panels: whether the network is there, whether the catalog must be loaded again after
// a failed marker picture download, and the retry button that repeats the last content download.

#include "engine/engine.h"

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

  protected:
    // Peers are found at wake-up, so that the poll's set-up check (at Start) finds them in place.
    void Awake() override;

  private:
    // Starts the loader's start task again as a task of this component (the caller stops all of the
    // preloading component's tasks right after), replacing a restart still under way.
    void RestartCatalog();

    TaskHandle m_restart;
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
