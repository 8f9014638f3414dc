/*
 * Runs the loader through its start task and through its decisions for a chosen category, on the
 * scene of `CatalogSceneTest`. The start tests follow one chain: markers are fetched or read
 * first, categories only after the markers were accepted, and after an earlier load the saved
 * copies step in for a sheet that fails. The later tests load from saved files, then change the
 * stored preferences and the network, and call the decision methods directly. Results are read
 * from the loader's tables, the files, the panels and the order of the log lines.
 */
#include "catalog/get_spreadsheet_data.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_scene.h"
#include "platform/files.h"

namespace sheetlens {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kCategoriesCsv;
using testing::kCategoryUrl;
using testing::kMarkersCsv;
using testing::kMarkerUrl;
using testing::kOldCategoriesCsv;
using testing::kOldMarkersCsv;

class GetSpreadsheetDataTest : public testing::CatalogSceneTest {
  protected:
    // Returns the numbers in table order, so a comparison with `ElementsAre` checks order and
    // count as well. Needs a scene built with the loader.
    std::vector<int> MarkerNumbers() const {
        std::vector<int> numbers;
        for (const auto& row : loader->markers) {
            numbers.push_back(row.Number);
        }
        return numbers;
    }
};

// ---- The start task --------------------------------------------------------------------------------

TEST_F(GetSpreadsheetDataTest, OnlineStartLoadsMarkersBeforeCategoriesAndKeepsLocalCopies) {
    ServeSheets();
    Build();
    StepFor(0.5);

    // The list keeps the order of the requests, which shows that the marker sheet is asked for
    // first.
    EXPECT_THAT(downloads->StartedUrls(), ElementsAre(kMarkerUrl, kCategoryUrl));
    // Both sheets log this same line, hence two.
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 2);
    const int markersAt = logged->IndexOf("Markers Amount: 2");
    const int categoriesAt = logged->IndexOf("Categories Amount: 1");
    // Without this check a missing marker line, with a negative index, would let the order
    // comparison below pass.
    ASSERT_GE(markersAt, 0);
    EXPECT_GT(categoriesAt, markersAt);
    EXPECT_TRUE(logged->Contains(std::string("Result: ") + kMarkersCsv));

    EXPECT_THAT(MarkerNumbers(), ElementsAre(1, 2));
    ASSERT_EQ(loader->categories.size(), 1U);
    EXPECT_EQ(loader->categories[0].Category, "Animals");
    EXPECT_EQ(ReadFile("markers.csv"), kMarkersCsv);
    EXPECT_EQ(ReadFile("categories.csv"), kCategoriesCsv);
    EXPECT_EQ(ReadFile("Markers.sheet.csv"), kMarkersCsv);
    // The category list took over: it records the load and hides the start-up panel.
    EXPECT_EQ(preferences->GetInt("version"), 1);
    EXPECT_FALSE(vexlorPanel->activeSelf());
    EXPECT_FALSE(workOfflinePanel->activeSelf());
}

TEST_F(GetSpreadsheetDataTest, RawSheetFilesGoToPersistentDataAndLocalCopiesToTheDataDirectory) {
    device->SetPlatform(RuntimePlatform::WindowsEditor);  // the one platform where the two differ
    ServeSheets();
    Build();
    StepFor(0.5);

    // On this platform the data directory is a subdirectory of the persistent one, so each file
    // can be looked for in both places.
    EXPECT_EQ(loader->DeviceDataPath, dir / "project");
    EXPECT_EQ(ReadFile("Markers.sheet.csv"), kMarkersCsv);
    EXPECT_EQ(ReadFile("Categories.sheet.csv"), kCategoriesCsv);
    EXPECT_EQ(ReadFile("project/markers.csv"), kMarkersCsv);
    EXPECT_EQ(ReadFile("project/categories.csv"), kCategoriesCsv);
    // The copy must be missing here; finding it only under "project" would not rule out a second
    // one.
    EXPECT_EQ(ReadFile("markers.csv"), "<missing>");
}

TEST_F(GetSpreadsheetDataTest, OfflineFirstStartReadsNothingAndLeavesTheStartUpPanelUp) {
    network->Set(false);
    Build();
    StepFor(1);

    EXPECT_TRUE(downloads->StartedUrls().empty());
    EXPECT_TRUE(loader->markers.empty());
    EXPECT_TRUE(loader->categories.empty());
    // The text is common to the marker and the category count line, so zero means that neither
    // table was parsed.
    EXPECT_EQ(logged->CountContaining("Amount: "), 0);
    EXPECT_TRUE(vexlorPanel->activeSelf());
    EXPECT_FALSE(workOfflinePanel->activeSelf());
}

TEST_F(GetSpreadsheetDataTest, OfflineLaterStartShowsWorkOfflineAndParsesBothCopiesMarkersFirst) {
    LeaveEarlierStart();
    network->Set(false);
    Build();
    StepFor(0.5);

    EXPECT_TRUE(downloads->StartedUrls().empty());
    EXPECT_TRUE(workOfflinePanel->activeSelf());
    // The line holds the sheet's name and the whole text of the file, so it proves which copy was
    // read, and its position shows when.
    const int markersAt = logged->IndexOf(std::string("Sheet: markers  ") + kOldMarkersCsv);
    const int categoriesAt = logged->IndexOf(std::string("Sheet: categories  ") + kOldCategoriesCsv);
    ASSERT_GE(markersAt, 0);
    EXPECT_GT(categoriesAt, markersAt);
    EXPECT_THAT(MarkerNumbers(), ElementsAre(9));
    ASSERT_EQ(loader->categories.size(), 1U);
    EXPECT_EQ(loader->categories[0].Category, "Old animals");
    EXPECT_FALSE(vexlorPanel->activeSelf());
}

TEST_F(GetSpreadsheetDataTest, ReadLocalFromFileSendsNoRequestEvenOnline) {
    LeaveEarlierStart();
    // No response is scripted, so a request would also fail the test through the hook for
    // unscripted URLs.
    Build({.readLocalFromFile = true});
    StepFor(0.5);

    EXPECT_TRUE(downloads->StartedUrls().empty());
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 0);
    EXPECT_THAT(MarkerNumbers(), ElementsAre(9));
    EXPECT_EQ(loader->categories.size(), 1U);
    EXPECT_FALSE(workOfflinePanel->activeSelf());
}

TEST_F(GetSpreadsheetDataTest, HeaderOnlyMarkerSheetGivesNoMarkersAndKeepsTheHeaderAsLocalCopy) {
    // A header without rows is a valid, empty table, unlike an empty text: it is accepted, it
    // replaces the local copy, and the categories load after it.
    const std::string headerOnly = "Number,ImageTargetName,CategoryID\n";
    ServeSheets(headerOnly);
    Build();
    StepFor(0.5);

    EXPECT_TRUE(loader->markers.empty());
    EXPECT_TRUE(logged->Contains("Markers Amount: 0"));
    EXPECT_EQ(ReadFile("markers.csv"), headerOnly);
    EXPECT_EQ(loader->categories.size(), 1U);
}

// ---- Failed and rejected sheets --------------------------------------------------------------------

struct FailedSheetCase {
    const char* name;
    SimResponse response;
    // Text that the error line must hold next to the URL: the HTTP status, or the transport's own
    // message when there was no response.
    const char* errorFragment;
    bool loadedBefore;  // the `version` key and the local copies of an earlier start exist
};

// `WithParamInterface` adds only `GetParam`; the test base comes from the fixture, so the scene
// helpers and `MarkerNumbers` stay usable.
class FailedMarkerSheetTest : public GetSpreadsheetDataTest,
                              public ::testing::WithParamInterface<FailedSheetCase> {};

TEST_P(FailedMarkerSheetTest, KeepsEveryFileAndFallsBackToTheLocalCopiesOnlyAfterAnEarlierLoad) {
    const FailedSheetCase& param = GetParam();
    if (param.loadedBefore) {
        LeaveEarlierStart();
    } else {
        // Leaves a raw sheet file but neither a version key nor local copies. That does not count
        // as an earlier load, yet it shows whether the failed response overwrites the file.
        WriteFile("Markers.sheet.csv", kOldMarkersCsv);
    }
    // The category URL stays unscripted on purpose: the chain must end at the failed marker sheet.
    downloads->Script(kMarkerUrl, param.response);
    Build();
    StepFor(0.5);

    // An error page is not a table: nothing is parsed from it and no file takes it.
    EXPECT_EQ(logged->CountContaining("Result: "), 0);
    const auto lines = logged->Lines();
    // The level, the URL and the reason must stand in one and the same line; three separate
    // searches could be met by three different lines.
    const bool errorNamesUrlAndStatus = std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.level == LogLevel::Error && line.text.find(kMarkerUrl) != std::string::npos &&
               line.text.find(param.errorFragment) != std::string::npos;
    });
    EXPECT_TRUE(errorNamesUrlAndStatus);
    EXPECT_EQ(ReadFile("Markers.sheet.csv"), kOldMarkersCsv);
    EXPECT_THAT(downloads->StartedUrls(), ElementsAre(kMarkerUrl));

    if (param.loadedBefore) {
        EXPECT_TRUE(workOfflinePanel->activeSelf());
        EXPECT_EQ(ReadFile("markers.csv"), kOldMarkersCsv);
        EXPECT_THAT(MarkerNumbers(), ElementsAre(9));
        EXPECT_EQ(loader->categories.size(), 1U);
    } else {
        EXPECT_FALSE(workOfflinePanel->activeSelf());
        EXPECT_EQ(ReadFile("markers.csv"), "<missing>");
        EXPECT_TRUE(loader->markers.empty());
        // Nothing to start from: the start-up panel gives way to the panel that says why, with its retry.
        EXPECT_FALSE(vexlorPanel->activeSelf());
        EXPECT_TRUE(problemPanel->activeSelf());
    }
}

// Only the first-start case has no earlier load and so takes the branch with the problem panel.
// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Responses, FailedMarkerSheetTest,
    ::testing::Values(FailedSheetCase{"ServerError", SimResponse::Text("<html>oops</html>", 500), "HTTP 500",
                                      true},
                      FailedSheetCase{"ServerErrorFirstStart", SimResponse::Text("<html>oops</html>", 500),
                                      "HTTP 500", false},
                      FailedSheetCase{"TransportError", SimResponse::Failure("connection refused"),
                                      "connection refused", true},
                      FailedSheetCase{"NotFound", SimResponse::Text("Not Found", 404), "HTTP 404", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GetSpreadsheetDataTest, FailedCategorySheetAfterAcceptedMarkersBuildsTheListFromTheCategoryCopy) {
    LeaveEarlierStart();
    downloads->Script(kMarkerUrl, SimResponse::Text(kMarkersCsv));
    downloads->Script(kCategoryUrl, SimResponse::Text("busy", 503));
    Build();
    StepFor(0.5);

    // The tables now come from two sources, new markers and old categories. They still fit
    // together because both category texts use ID 7.
    EXPECT_THAT(MarkerNumbers(), ElementsAre(1, 2));
    ASSERT_EQ(loader->categories.size(), 1U);
    EXPECT_EQ(loader->categories[0].ID, 7);
    EXPECT_EQ(ReadFile("categories.csv"), kOldCategoriesCsv);
    EXPECT_EQ(ReadFile("Categories.sheet.csv"), kOldCategoriesCsv);
    // Once, because the failed sheet and the fallback to the copy must not each build the list.
    EXPECT_EQ(logged->Count("Start Generating Categories"), 1);
    EXPECT_TRUE(workOfflinePanel->activeSelf());
    EXPECT_FALSE(noInternetPanel->activeSelf());
}

TEST_F(GetSpreadsheetDataTest, FailedCategorySheetWithoutACategoryCopyShowsTheProblemPanel) {
    LeaveEarlierStart(kOldMarkersCsv, "");  // a copy that reads as empty is as good as none
    downloads->Script(kMarkerUrl, SimResponse::Text(kMarkersCsv));
    downloads->Script(kCategoryUrl, SimResponse::Text("busy", 503));
    Build();
    StepFor(0.5);

    EXPECT_THAT(MarkerNumbers(), ElementsAre(1, 2));
    EXPECT_TRUE(loader->categories.empty());
    // The list is not built from nothing: with the sheet failed and the copy empty, the markers
    // alone do not start the scene.
    EXPECT_EQ(logged->Count("Start Generating Categories"), 0);
    EXPECT_FALSE(workOfflinePanel->activeSelf());
    // The network is there: the panel says what is wrong with the sheet instead of blaming the network.
    EXPECT_FALSE(noInternetPanel->activeSelf());
    EXPECT_TRUE(problemPanel->activeSelf());
    EXPECT_THAT(problemText->text, HasSubstr("HTTP 503"));
    EXPECT_FALSE(vexlorPanel->activeSelf());
    EXPECT_EQ(logged->CountContaining("No local category copy"), 1);
}

TEST_F(GetSpreadsheetDataTest, RejectedMarkerSheetKeepsTheCopiesSkipsTheCategorySheetAndStartsFromTheCopies) {
    LeaveEarlierStart();
    // The response arrives without error but its content does not parse, so this is a rejection
    // and not a failed download. The outcome for the files is the same: the copy from the earlier
    // start stays.
    downloads->Script(kMarkerUrl, SimResponse::Text("Number,ImageLookAt\n1,yes\n"));  // not a boolean
    Build();
    StepFor(0.5);

    EXPECT_THAT(downloads->StartedUrls(), ElementsAre(kMarkerUrl));
    EXPECT_EQ(ReadFile("markers.csv"), kOldMarkersCsv);
    // The sheet is unusable, so the saved copy serves, and the banner says so.
    EXPECT_THAT(MarkerNumbers(), ElementsAre(9));
    EXPECT_EQ(loader->categories.size(), 1U);
    EXPECT_TRUE(workOfflinePanel->activeSelf());
    // The banner panel also serves for being offline; its text is what tells the user that a saved
    // copy is in use although the network is there.
    EXPECT_EQ(workOfflineText->text, InternetConnection::kSavedCopyText);
    EXPECT_FALSE(problemPanel->activeSelf());
}

TEST_F(GetSpreadsheetDataTest, RejectedLocalMarkerCopyLeavesTheCategoryCopyUnread) {
    // The version key is set, so the loader does turn to the copies. The empty marker copy is
    // rejected, and the chain stops there just as it does for a downloaded sheet.
    LeaveEarlierStart("", kOldCategoriesCsv);
    network->Set(false);
    Build();
    StepFor(0.5);

    EXPECT_TRUE(loader->markers.empty());
    EXPECT_EQ(logged->CountContaining("Sheet: categories"), 0);
    EXPECT_TRUE(loader->categories.empty());
}

TEST_F(GetSpreadsheetDataTest, SheetNameThatCannotNameAFileIsNeverRequested) {
    LeaveEarlierStart();
    // The name would lead out of the data directory once it became part of a file name, so the
    // loader refuses it before sending anything.
    Build({.markerSheet = "../Markers"});
    StepFor(0.5);

    EXPECT_TRUE(downloads->StartedUrls().empty());
    // The line is logged before the name is refused, so it appears once although no download
    // starts; the category sheet is not reached.
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 1);
    EXPECT_THAT(MarkerNumbers(), ElementsAre(9));  // the saved copy
    EXPECT_TRUE(workOfflinePanel->activeSelf());
    EXPECT_FALSE(engine.platform().files->Exists((dir.path().parent_path() / "Markers.csv").string()));
}

TEST_F(GetSpreadsheetDataTest, TableTaskWithoutCallbackOnlyLogsTheText) {
    ServeSheets();
    Build({.withPoll = false});
    // Lets the start task finish first, so that the tables and copies checked at the end are known
    // to come from that load.
    StepFor(0.5);
    logged->Clear();
    downloads->Script(kMarkerUrl, SimResponse::Text("Number\n5\n"));

    // An empty callback means that nobody takes the text: it is downloaded and logged, but neither
    // parsed into the tables nor written over the copy.
    TaskHandle task = loader->StartTask(loader->cr_LoadMarkerTable({}));
    StepFor(0.2);

    EXPECT_FALSE(task.IsRunning());
    EXPECT_TRUE(logged->Contains("Result: Number\n5\n"));
    EXPECT_THAT(MarkerNumbers(), ElementsAre(1, 2));
    EXPECT_EQ(ReadFile("markers.csv"), kMarkersCsv);
}

TEST_F(GetSpreadsheetDataTest, DownloadTaskReloadsBothTablesOnlyWhenOnline) {
    ServeSheets();
    Build({.withPoll = false});
    StepFor(0.5);
    // Three new markers replace the two of the start, so a reload can be seen in the table itself.
    ServeSheets("Number,CategoryID\n3,7\n4,7\n5,7\n");

    network->Set(false);
    loader->StartTask(loader->Download());
    StepFor(0.2);
    // Still the two requests of the start: the offline call added none.
    EXPECT_EQ(downloads->StartedUrls().size(), 2U);

    network->Set(true);
    loader->StartTask(loader->Download());
    StepFor(0.2);
    // The list runs from the start of the test, so the first pair belongs to the start task and
    // the second to the online call.
    EXPECT_THAT(downloads->StartedUrls(), ElementsAre(kMarkerUrl, kCategoryUrl, kMarkerUrl, kCategoryUrl));
    EXPECT_THAT(MarkerNumbers(), ElementsAre(3, 4, 5));
}

// ---- Decisions for a chosen category ---------------------------------------------------------------

struct CompareCase {
    bool reachable;
    // An empty value means that the key is absent, which is a different setup from a stored 0
    // although both take the same branch.
    std::optional<int> version;
    const char* line;
    bool preloads;
};

class CompareVersionsTest : public GetSpreadsheetDataTest,
                            public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareVersionsTest, TakesTheBranchOfNetworkAndStoredVersion) {
    const CompareCase& param = GetParam();
    LeaveEarlierStart(kMarkersCsv, kCategoriesCsv);
    // Loads both tables from the files, so no response needs scripting. The poll is left out of
    // the scene.
    Build({.withPoll = false, .readLocalFromFile = true});
    StepFor(0.5);
    // Set only after the start has run, because a successful load leaves the key at 1 and would
    // overwrite a value set earlier.
    if (param.version) {
        preferences->SetInt("version", *param.version);
    } else {
        preferences->DeleteAll();
    }
    network->Set(param.reachable);
    // The panels start so that either branch has to change one of them: preloading hides the
    // first, refusing shows the second. A call that did nothing would fail in both cases.
    noInternetPanel->SetActive(true);
    downloadPanel->SetActive(false);
    logged->Clear();

    loader->CompareVersions();

    // An absent key is reported as version 0.
    EXPECT_EQ(logged->Texts().front(), "Version: " + std::to_string(param.version.value_or(0)));
    EXPECT_TRUE(logged->Contains(param.line));
    if (param.preloads) {
        EXPECT_FALSE(noInternetPanel->activeSelf());
        EXPECT_EQ(content->AmountDownloaded, 2);
        // No frame is stepped after the call, so the walk must already have begun when
        // `CompareVersions` returns.
        EXPECT_TRUE(content->walking());
        EXPECT_FALSE(downloadPanel->activeSelf());
    } else {
        EXPECT_TRUE(noInternetPanel->activeSelf());
        EXPECT_FALSE(content->walking());
        EXPECT_TRUE(downloadPanel->activeSelf());
    }
}

// These must match the logged lines exactly, since the test looks for the text and not for a
// branch number.
constexpr const char* kBranch1 = "1 - No Internet, but not the first app Launch";
constexpr const char* kBranch2 = "2 - Internet available, but not the first app Launch. Versions the same.";
constexpr const char* kBranch3 = "3 - Enable 'No Internet Connection'.";

// Offline, a stored version other than 0 is enough: 2 takes branch 1. Online it has to be 1, so
// the same 2 ends in branch 3. A version of 0 or an absent key ends in branch 3 whatever the
// network.
INSTANTIATE_TEST_SUITE_P(Branches, CompareVersionsTest,
                         ::testing::Values(CompareCase{false, 1, kBranch1, true},    //
                                           CompareCase{true, 1, kBranch2, true},     //
                                           CompareCase{true, {}, kBranch3, false},   //
                                           CompareCase{false, {}, kBranch3, false},  //
                                           CompareCase{true, 0, kBranch3, false},    //
                                           CompareCase{false, 0, kBranch3, false},   //
                                           CompareCase{false, 2, kBranch1, true},    //
                                           CompareCase{true, 2, kBranch3, false}));

// Being online and having fetched before each suffice for preloading; only when both are false is
// the download offered instead.
struct TrackersCase {
    const char* name;
    bool reachable;
    bool fetchedBefore;  // the category's preference flag is 1
    bool preloads;
};

class DownloadTrackersTest : public GetSpreadsheetDataTest,
                             public ::testing::WithParamInterface<TrackersCase> {};

TEST_P(DownloadTrackersTest, PreloadsWhenOnlineOrFetchedBeforeAndOtherwiseOffersTheDownload) {
    const TrackersCase& param = GetParam();
    LeaveEarlierStart(kMarkersCsv, kCategoriesCsv);
    Build({.withPoll = false, .readLocalFromFile = true});
    StepFor(0.5);
    if (param.fetchedBefore) {
        // The key is the category's ID as text, here "7", the same category that is selected
        // below.
        preferences->SetInt("7", 1);
    }
    network->Set(param.reachable);
    categories->SelectedCategoryID = 7;
    // Shown beforehand, so that the refusing branch has something to hide.
    sliderPanel->SetActive(true);
    logged->Clear();

    loader->DownloadTrackers();

    EXPECT_EQ(logged->Texts().front(), "Download Trackers");
    if (param.preloads) {
        EXPECT_TRUE(logged->Contains("Markers were downloaded previously or will be downloaded."));
        // The category is noted in the list and its flag is stored at the call itself, before the
        // walk has finished. In the online case the flag was not there before.
        EXPECT_THAT(categories->categories, ElementsAre(7));
        EXPECT_EQ(preferences->GetInt("7"), 1);
        // The walk belongs to the preloading component, whose failure step stops it.
        EXPECT_TRUE(content->walking());
        // Exactly one task with `content` as its owner. Were it owned by the loader, stopping the
        // tasks of the preloading component would leave the walk running.
        EXPECT_EQ(engine.tasks().RunningCountOwnedBy(content), 1U);
        EXPECT_FALSE(noInternetPanel->activeSelf());
    } else {
        EXPECT_TRUE(logged->Contains("Category Markers were not yet downloaded"));
        EXPECT_TRUE(downloadPanel->activeSelf());
        EXPECT_FALSE(sliderPanel->activeSelf());
        EXPECT_TRUE(noInternetPanel->activeSelf());
        EXPECT_FALSE(content->walking());
        // A refused call leaves no trace in the list or the preferences, so a later attempt does
        // not take the category for one fetched before.
        EXPECT_TRUE(categories->categories.empty());
        EXPECT_FALSE(preferences->HasKey("7"));
    }
}

// The offline pair differs only in the stored flag, which shows that the flag alone decides there.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadTrackersTest,
                         ::testing::Values(TrackersCase{"Online", true, false, true},
                                           TrackersCase{"OfflineFetchedBefore", false, true, true},
                                           TrackersCase{"OfflineNeverFetched", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sheetlens
