/*
 * Gives the catalog tests their sheet texts, handles on the simulated services and a scene whose
 * components are wired to each other. A test first prepares scripted responses, saved files and
 * the network state, then calls `Build`, then steps the engine, so that the loader's start task
 * meets the prepared state. The panels are shared: connectivity and category components hold
 * pointers to some of the same objects, and tests read the result from those panels, the loader's
 * tables, the files and the log.
 */
#pragma once

// A main scene cut down to the catalog road: the loader, the connectivity panels and the poll, the
// preloading with its indicators, the category list and dispatch, on sim services. The two sheets are
// served by scripted downloads; unscripted URLs fail the test.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/internet_connection.h"
#include "categories/manage_categories.h"
#include "content_cache/download_content.h"
#include "content_cache/manage_loaders.h"
#include "engine/ui.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"
#include "presentation/parse_data.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens::testing {

// Holds the same key and sheet name that `Build` gives the loader. The two must change together: a
// request for a URL that differs in one character counts as unscripted.
inline constexpr const char* kMarkerUrl =
    "https://docs.google.com/spreadsheets/d/MKEY/gviz/tq?tqx=out:csv&sheet=Markers";
inline constexpr const char* kCategoryUrl =
    "https://docs.google.com/spreadsheets/d/CKEY/gviz/tq?tqx=out:csv&sheet=Categories";

// Two marker rows of category 7, without marker pictures, and that category.
inline constexpr const char* kMarkersCsv =
    "Number,ImageTargetName,ImageTargetURL,ImageURL,Version,CategoryID\n"
    "1,Cat,,https://cdn.test/cat.png,1,7\n"
    "2,Dog,,,1,7\n";
// ID 7 is the `CategoryID` of both marker rows above, which ties the two sheets together.
inline constexpr const char* kCategoriesCsv = "ID,Category,Description,ImageURL\n7,Animals,Furry things,\n";

// An older catalog, as an earlier start left it in the local copies.
inline constexpr const char* kOldMarkersCsv = "Number,ImageTargetName,CategoryID\n9,Old,7\n";
// The old rows use category 7 as well but other names and another marker number, so a test can
// tell which source was read: marker 9 and "Old animals" come from the copies, markers 1 and 2 and
// "Animals" from the served sheets.
inline constexpr const char* kOldCategoriesCsv = "ID,Category\n7,Old animals\n";

// The defaults give a scene with the loader and the poll that reads its sheets over the network.
// Tests override single fields with designated initializers, which must keep the order of
// declaration.
struct SceneOptions {
    bool withLoader = true;
    bool withPoll = true;
    bool readLocalFromFile = false;
    // Becomes part of the requested URL, so a name other than "Markers" no longer matches
    // `kMarkerUrl`.
    std::string markerSheet = "Markers";
};

// The services outlive the engine that owns them; this base is built first and destroyed last.
struct SimServices {
    // Members are built in the order of declaration: the directory must come before the platform
    // that takes its path.
    TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
    // These pointers own nothing. They are taken here, while `sim` is still whole, because the
    // fixture's constructor moves the platform into the engine; afterwards they are how tests
    // reach the services.
    SimDownloadService* downloads = sim.downloads;
    SimNetwork* network = sim.network;
    MemoryPreferenceStore* preferences = sim.preferences;
    SimDevice* device = sim.device;
};

// `SimServices` must stay the first base, since the constructor of `EngineTest` is given the
// platform out of `sim`.
class CatalogSceneTest : protected SimServices, public EngineTest {
  protected:
    CatalogSceneTest() : EngineTest(std::move(sim.platform)) {
        // `ADD_FAILURE` marks the test as failed without stopping it, so the engine goes on and
        // the log names each unexpected URL.
        downloads->SetUnscriptedHook(
            [](const std::string& url) { ADD_FAILURE() << "unscripted URL " << url; });
    }

    // Only sets the responses; nothing is sent. A second call replaces them, and later requests
    // get the new text.
    void ServeSheets(const std::string& markers = kMarkersCsv,
                     const std::string& categories = kCategoriesCsv) {
        downloads->Script(kMarkerUrl, SimResponse::Text(markers));
        downloads->Script(kCategoryUrl, SimResponse::Text(categories));
    }

    // Local copies and raw sheet files as an earlier start would have left them.
    void LeaveEarlierStart(const std::string& markers = kOldMarkersCsv,
                           const std::string& categories = kOldCategoriesCsv) {
        WriteFile("markers.csv", markers);
        WriteFile("categories.csv", categories);
        WriteFile("Markers.sheet.csv", markers);
        WriteFile("Categories.sheet.csv", categories);
        // Marks that a load succeeded before. Without this key the loader takes the start for a
        // first one and does not fall back to the copies.
        preferences->SetInt("version", 1);
    }

    // Returns nothing because `ASSERT_TRUE` needs a void function. A failed write ends this helper
    // and marks the test, but the caller goes on.
    void WriteFile(const std::string& name, const std::string& text) {
        ASSERT_TRUE(WriteFileAtomically(dir / name, text).ok());
    }
    // The marker text keeps a missing file apart from an empty one, and makes a failed comparison
    // readable.
    std::string ReadFile(const std::string& name) {
        auto text = engine.platform().files->ReadText(dir / name);
        return text ? *text : "<missing>";
    }

    // Call once per test, after the files and responses are in place. The build scope stays open
    // until the function returns, so all references between the components are set within one
    // scene build.
    void Build(const SceneOptions& options = {}) {
        Engine::SceneBuildScope build(engine);
        auto panel = [this](const char* name, bool shown) {
            SceneObject& object = engine.CreateUiObject(name);
            object.SetActive(shown);
            return &object;
        };
        // Starts hidden, so a test that later finds it shown knows that the scene's own code put
        // it up.
        vexlorPanel = panel("VexlorPanel", false);
        noInternetPanel = panel("NoInternetConnection", false);
        repeatPanel = panel("RepeatDownload", false);
        downloadPanel = panel("DownloadPanel", false);
        workOfflinePanel = panel("WorkWithoutInternet", false);
        startPanel = panel("StartPanel", false);
        sliderPanel = panel("LoaderPercentageSlider", true);
        cachePanel = panel("CachePanel", false);
        problemPanel = panel("CatalogProblem", false);
        problemText = &engine.CreateUiObject("Message", problemPanel).AddComponent<Label>();
        workOfflineText = &engine.CreateUiObject("Message", workOfflinePanel).AddComponent<Label>();

        // Without the loader option the `loader` member stays null, and the test must not touch
        // it.
        if (options.withLoader) {
            loader = &engine.CreateObject("GetSpreadsheetData").AddComponent<GetSpreadsheetData>();
            loader->Marker_SpreadsheetKey = "MKEY";
            loader->Marker_SheetName = options.markerSheet;
            loader->Category_SpreadsheetKey = "CKEY";
            loader->Category_SheetName = "Categories";
            loader->ReadLocalFromFile = options.readLocalFromFile;
        }

        SceneObject& connectivity = engine.CreateObject("InternetConnection");
        connection = &connectivity.AddComponent<InternetConnection>();
        connection->NoInternetConnection = noInternetPanel;
        connection->RepeatDownload = repeatPanel;
        connection->DownloadPanel = downloadPanel;
        connection->WorkWithoutInternet = workOfflinePanel;
        connection->WorkWithoutInternetText = workOfflineText;
        connection->CatalogProblem = problemPanel;
        connection->CatalogProblemText = problemText;
        if (options.withPoll) {
            poll = &connectivity.AddComponent<CheckInternetConnection>();
        }

        SceneObject& indicators = engine.CreateUiObject("Loaders");
        loaders = &indicators.AddComponent<manageLoaders>();
        loaders->CachePanel = cachePanel;
        loaders->CacheSlider = &engine.CreateUiObject("CacheSlider", cachePanel).AddComponent<ProgressBar>();
        loaders->CachePercentageText = &engine.CreateUiObject("CacheText", cachePanel).AddComponent<Label>();
        content = &engine.CreateObject("DownloadContent").AddComponent<DownloadContent>();
        dispatch = &engine.CreateObject("parseData").AddComponent<parseData>();

        SceneObject& list = engine.CreateUiObject("CategorySelectionPanel");
        // The item that serves as the category prefab is itself a child of the list panel.
        SceneObject& item = engine.CreateUiObject("CategoryItem", &list);
        item.AddComponent<ImageView>();
        item.AddComponent<Button>();
        item.AddComponent<Cat>();
        item.AddComponent<OpenCategory>();
        engine.CreateUiObject("Title", &item).AddComponent<Label>();
        SceneObject& details = engine.CreateUiObject("CategoryDetails");
        categories = &engine.CreateUiObject("ManageCategories").AddComponent<ManageCategories>();
        categories->CategoryPrefab = &item;
        categories->CategorySelectionPanel = &list;
        categories->CategoryDetails = &details;
        // The same panel object that `connection` holds, so either component can show or hide it.
        categories->DownloadPanel = downloadPanel;
        categories->LoaderPercentageSlider = sliderPanel;
        categories->StartPanel = startPanel;
        categories->VexlorPanel = vexlorPanel;
    }

    // All handles are null until `Build` has run; the engine owns the objects, and `loader` and
    // `poll` stay null when their option is off.
    GetSpreadsheetData* loader = nullptr;
    InternetConnection* connection = nullptr;
    CheckInternetConnection* poll = nullptr;
    manageLoaders* loaders = nullptr;
    DownloadContent* content = nullptr;
    parseData* dispatch = nullptr;
    ManageCategories* categories = nullptr;

    SceneObject* vexlorPanel = nullptr;
    SceneObject* noInternetPanel = nullptr;
    SceneObject* repeatPanel = nullptr;
    SceneObject* downloadPanel = nullptr;
    SceneObject* workOfflinePanel = nullptr;
    SceneObject* startPanel = nullptr;
    SceneObject* sliderPanel = nullptr;
    SceneObject* cachePanel = nullptr;
    SceneObject* problemPanel = nullptr;
    Label* problemText = nullptr;
    Label* workOfflineText = nullptr;
};

}  // namespace sheetlens::testing
