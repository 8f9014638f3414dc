/*
 * Drives the connectivity component and its poll through a simulated scene, where the network is a
 * switch and time moves only as frames are ticked. A test scripts the sheet replies or the network
 * state, builds the scene, steps it through set-up, and then calls the component or lets time
 * pass. Results are read from panel states, counts of exact log lines, started and abandoned URLs,
 * and the number of tasks the component owns. Since the log and the URL lists add up over a test,
 * several tests clear the log just before the act they measure.
 */
#include "catalog/internet_connection.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_scene.h"

namespace sheetlens {
namespace {

using ::testing::ElementsAre;
using testing::kCategoriesCsv;
using testing::kMarkersCsv;
using testing::kMarkerUrl;

constexpr const char* kOnlineLine = "Disable No Internet Connection Panel. Check internet connection!";
constexpr const char* kOfflineLine = "Error. Check internet connection!";
constexpr const char* kPollOffLine = "Disable CheckInternetConnection script";

class InternetConnectionTest : public testing::CatalogSceneTest {
  protected:
    // Frame times at which the main check ran, found by its online line, while stepping `seconds`.
    std::vector<double> CheckTimes(double seconds, double dt) {
        std::vector<double> times;
        int before = logged->Count(kOnlineLine);
        // The small subtraction keeps rounding in the summed frame times from adding a frame: from
        // 0.5 s with a span of 26 s and half-second frames, the last tick ends at 26.5 s.
        const double end = engine.time().time + seconds - 1e-9;
        while (engine.time().time < end) {
            engine.Tick(dt);
            // Comparing the count after each tick ties a check to its frame; two checks within one
            // frame would give a single entry.
            const int now = logged->Count(kOnlineLine);
            if (now > before) {
                times.push_back(engine.time().time);
            }
            before = now;
        }
        return times;
    }
};

// ---- The poll --------------------------------------------------------------------------------------

TEST_F(InternetConnectionTest, OfflineFirstStartShowsTheNoNetworkPanelOnceAndThePollStaysSilent) {
    // The network goes down before the scene is built, so the very first check already finds it
    // missing.
    network->Set(false);
    Build();
    Step();
    EXPECT_TRUE(noInternetPanel->activeSelf());
    EXPECT_EQ(logged->Count(kOfflineLine), 1);

    // Forty seconds cover several poll periods, so a count that stays at one shows that the raised
    // panel holds back further checks, although the poll is still enabled.
    StepFor(40);
    EXPECT_EQ(logged->Count(kOfflineLine), 1);
    EXPECT_TRUE(poll->enabled());
}

TEST_F(InternetConnectionTest, OnlineStartChecksOnceAtSetUpAndSwitchesThePollOffOnceMarkersArrive) {
    ServeSheets();
    Build();
    Step();
    EXPECT_EQ(logged->Count(kOnlineLine), 1);  // the table is still empty at set-up
    EXPECT_FALSE(noInternetPanel->activeSelf());

    // The two waits straddle the ten-second mark: at 9.9 s the table is already filled but the
    // poll has not yet acted on it, and 0.2 s more carries it across.
    StepFor(9.9);
    ASSERT_EQ(loader->markers.size(), 2U);
    EXPECT_EQ(logged->Count(kPollOffLine), 0);

    StepFor(0.2);
    EXPECT_EQ(logged->Count(kPollOffLine), 1);
    EXPECT_FALSE(poll->enabled());
    StepFor(30);
    EXPECT_EQ(logged->Count(kPollOffLine), 1);
    EXPECT_EQ(logged->Count(kOnlineLine), 1);
}

TEST_F(InternetConnectionTest, PollChecksEveryFrameFromTenToTwelveSecondsAfterEachRestart) {
    // With no loader there is no filled marker table to switch the poll off, so its windows keep
    // coming round.
    Build({.withLoader = false});
    Step(1, 0.5);  // the set-up check

    // The timer must exceed 10 s, so the first check falls at 10.5 s. The one at 12.5 s is past
    // twelve and restarts the timer, which puts the next window at 12.5 + 10.5 = 23 s.
    EXPECT_THAT(CheckTimes(26, 0.5), ElementsAre(10.5, 11, 11.5, 12, 12.5, 23, 23.5, 24, 24.5, 25));
}

TEST_F(InternetConnectionTest, PollNoticesALostNetworkButNotARegainedOneWhichTheBannerWatchesFor) {
    Build({.withLoader = false});
    Step(1, 0.5);
    network->Set(false);
    // Eleven seconds take the timer past ten, so it is the poll that finds the network gone, not
    // the set-up check.
    StepFor(11, 0.5);
    EXPECT_TRUE(noInternetPanel->activeSelf());
    EXPECT_EQ(logged->Count(kOfflineLine), 1);  // the panel is up: no further checks

    network->Set(true);
    StepFor(0.5, 0.5);
    // The banner's own watch takes it down; with the panel off the poll goes on checking.
    EXPECT_FALSE(noInternetPanel->activeSelf());
    EXPECT_EQ(logged->Count("The network is back"), 1);
    StepFor(30, 0.5);
    EXPECT_GT(logged->Count(kOnlineLine), 1);
}

TEST_F(InternetConnectionTest, ResetTimePostponesTheNextWindowByAFullPeriod) {
    Build({.withLoader = false});
    Step(1, 0.5);
    StepFor(9, 0.5);  // 9.5 s on the timer
    poll->resetTime();
    EXPECT_EQ(poll->startTime, 0);

    // The reset came at 9.5 s, so the first check is due at 9.5 + 10.5 = 20 s; without it there
    // would have been one at 10.5 s. The span of 11 s ends at 20.5 s, just late enough to see it.
    const auto times = CheckTimes(11, 0.5);
    ASSERT_FALSE(times.empty());
    EXPECT_DOUBLE_EQ(times.front(), 20);
}

TEST_F(InternetConnectionTest, PollWithAutoOffNeverChecks) {
    {
        // The outer scope stays open until the flag is cleared, so no frame runs with the
        // automatic check still on.
        Engine::SceneBuildScope build(engine);
        Build({.withLoader = false});
        poll->autoCheck = false;
    }
    Step(1, 0.5);
    EXPECT_TRUE(CheckTimes(40, 0.5).empty());
    EXPECT_EQ(poll->startTime, 0);
}

// ---- After a failed marker picture -----------------------------------------------------------------

struct SpreadsheetEmptyCase {
    // Becomes the last part of the generated test's name, so it may hold only letters and digits.
    const char* name;
    bool markersEmpty;
    // Set against the two markers that the served sheet yields: 2 means the walk got to the end, 1
    // that it stopped short.
    int amountDownloaded;
    const char* line;
    bool restarts;
};

class CheckIfSpreadsheetEmptyTest : public InternetConnectionTest,
                                    public ::testing::WithParamInterface<SpreadsheetEmptyCase> {};

TEST_P(CheckIfSpreadsheetEmptyTest, RestartsTheCatalogUnlessEveryTrackerIsIn) {
    const SpreadsheetEmptyCase& param = GetParam();
    ServeSheets();
    Build({.withPoll = false});
    StepFor(0.5);
    ASSERT_EQ(loader->markers.size(), 2U);
    if (param.markersEmpty) {
        loader->markers.clear();
    }
    content->AmountDownloaded = param.amountDownloaded;
    content->TargetsList = {dir / "cat.png"};
    // The panel starts in the opposite of its expected state, so in each case the final check
    // proves that the call changed it.
    downloadPanel->SetActive(!param.restarts);
    cachePanel->SetActive(true);
    // A half-full bar makes the reset to zero visible when the catalog restarts.
    loaders->LoadingCache(0.5F);
    logged->Clear();

    connection->CheckIfSpreadsheetEmpty();
    content->StopAllTasks();  // what the failed walk does right after the check

    EXPECT_TRUE(logged->Contains(param.line)) << logged->Texts().back();
    EXPECT_EQ(downloadPanel->activeSelf(), param.restarts);
    if (!param.restarts) {
        // Without a restart no task is left behind, and the two URLs counted below are those of
        // the first load.
        EXPECT_EQ(engine.tasks().RunningCountOwnedBy(connection), 0U);
        StepFor(0.5);
        EXPECT_EQ(downloads->StartedUrls().size(), 2U);
        return;
    }
    EXPECT_FALSE(cachePanel->activeSelf());
    EXPECT_EQ(loaders->CacheSlider->value(), 0);
    // The restart belongs to the connectivity panels, so stopping the walk's tasks leaves it running.
    EXPECT_EQ(engine.tasks().RunningCountOwnedBy(connection), 1U);
    StepFor(0.5);
    // The log was cleared before the check, so both lines come from the restart, whereas the URL
    // list still holds the first load's two requests beside the restart's two.
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 2);
    EXPECT_EQ(downloads->StartedUrls().size(), 4U);
    EXPECT_EQ(loader->markers.size(), 2U);
    EXPECT_TRUE(logged->Contains("Categories Amount: 1"));
}

// The restart is skipped only when the amount equals the table size, 2 of 2. In the last case the
// line ends with the two numbers compared, table size first.
INSTANTIATE_TEST_SUITE_P(
    Branches, CheckIfSpreadsheetEmptyTest,
    ::testing::Values(SpreadsheetEmptyCase{"NoMarkers", true, 0,
                                           "<color=red>No trackers were downloaded yet. Start again.</color>",
                                           true},
                      SpreadsheetEmptyCase{"FailedAtTheLastRow", false, 2,
                                           "<color=red>Trackers were already downloaded</color>", false},
                      SpreadsheetEmptyCase{
                          "FailedEarlier", false, 1,
                          "<color=red>Some trackers were downloaded, but not all. Start again.</color>2 != 1",
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailedPictureCase {
    const char* name;
    bool firstPictureCached;  // so that only the last row fails
    const char* line;
};

class FailedMarkerPictureTest : public InternetConnectionTest,
                                public ::testing::WithParamInterface<FailedPictureCase> {};

// The walk goes on past a failed picture and the catalog, which is fine, is not loaded again.
TEST_P(FailedMarkerPictureTest, NamesTheFailedPicturesAndKeepsTheCatalog) {
    const FailedPictureCase& param = GetParam();
    ServeSheets("Number,ImageTargetURL,CategoryID\n1,https://cdn.test/a.png,7\n2,https://cdn.test/b.png,7\n");
    // Both pictures are scripted to fail even when the first is cached; a cached one is not
    // reported as failed, so the script then matters only for the second.
    downloads->Script("https://cdn.test/a.png", SimResponse::Failure("timed out"));
    downloads->Script("https://cdn.test/b.png", SimResponse::Failure("timed out"));
    if (param.firstPictureCached) {
        WriteFile("a.png", "cached");
    }
    Build({.withPoll = false});
    StepFor(0.5);
    categories->SelectedCategoryID = 7;
    logged->Clear();

    loader->DownloadTrackers();
    StepFor(1);

    EXPECT_TRUE(logged->Contains(param.line)) << logged->Texts().back();
    // Neither a restart message nor a new sheet request may appear, which together show that the
    // failed pictures left the loaded tables alone.
    EXPECT_EQ(logged->CountContaining("Start again."), 0);
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 0);
    EXPECT_EQ(loader->markers.size(), 2U);
    EXPECT_TRUE(downloadPanel->activeSelf());
    EXPECT_FALSE(startPanel->activeSelf());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedMarkerPictureTest,
    ::testing::Values(FailedPictureCase{"Both", false,
                                        "2 of 2 markers could not be fetched: https://cdn.test/a.png, "
                                        "https://cdn.test/b.png"},
                      FailedPictureCase{"OnlyTheLast", true,
                                        "1 of 2 markers could not be fetched: https://cdn.test/b.png"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InternetConnectionTest, ARestartReplacesOneStillUnderWay) {
    ServeSheets();
    Build({.withPoll = false});
    StepFor(0.5);
    // An empty table sends both calls below down the restart branch.
    loader->markers.clear();
    logged->Clear();

    connection->CheckIfSpreadsheetEmpty();
    connection->CheckIfSpreadsheetEmpty();
    EXPECT_EQ(engine.tasks().RunningCountOwnedBy(connection), 1U);
    // The first restart had got no further than its marker request when the second call stopped
    // it, so that is the one URL given up.
    EXPECT_THAT(downloads->AbandonedUrls(), ElementsAre(kMarkerUrl));

    StepFor(0.5);
    EXPECT_EQ(logged->Count("Markers Amount: 2"), 1);
    EXPECT_EQ(logged->Count("Categories Amount: 1"), 1);
}

TEST_F(InternetConnectionTest, AFirstStartWithoutNetworkOffersTheRetryOnceTheNetworkIsBack) {
    network->Set(false);
    Build({.withPoll = false});
    StepFor(0.5);
    // There is no poll in this scene to raise the panel, so the test raises it by hand for the
    // banner's watch to take down.
    noInternetPanel->SetActive(true);
    ASSERT_TRUE(vexlorPanel->activeSelf());

    network->Set(true);
    StepFor(1);
    EXPECT_FALSE(noInternetPanel->activeSelf());
    EXPECT_FALSE(vexlorPanel->activeSelf());
    EXPECT_TRUE(problemPanel->activeSelf());
    EXPECT_EQ(problemText->text, InternetConnection::kNetworkBackText);
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 0);  // nothing is retried unasked
}

TEST_F(InternetConnectionTest, TheCatalogRetryLoadsTheCatalogOnlyOnceTheNetworkIsBackAndNeverTwiceAtOnce) {
    network->Set(false);
    Build({.withPoll = false});
    StepFor(0.5);
    noInternetPanel->SetActive(true);

    connection->RetryCatalog();
    StepFor(0.5);
    EXPECT_TRUE(noInternetPanel->activeSelf());
    EXPECT_EQ(logged->Count(kOfflineLine), 1);
    EXPECT_EQ(logged->Count("Start Marker Sheets Request"), 0);

    network->Set(true);
    // The sheets are scripted only now because the offline retry above must not request anything.
    ServeSheets();
    // Two calls in a row must leave one running load, seen below as one task and one amount line
    // for each table.
    connection->RetryCatalog();
    connection->RetryCatalog();
    EXPECT_FALSE(noInternetPanel->activeSelf());
    EXPECT_EQ(engine.tasks().RunningCountOwnedBy(connection), 1U);
    StepFor(0.5);
    EXPECT_EQ(logged->Count("Markers Amount: 2"), 1);
    EXPECT_EQ(logged->Count("Categories Amount: 1"), 1);
}

// ---- The retry button ------------------------------------------------------------------------------

struct RetryCase {
    const char* name;
    bool reachable;
    bool panelShown;
    bool panelAfter;
    int repeats;     // dispatches of the last content
    int errorLines;  // the retry step's own error line
};

class RetryButtonTest : public InternetConnectionTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryButtonTest, RepeatsTheLastContentOnlyOnlineWithThePanelUp) {
    const RetryCase& param = GetParam();
    LeaveEarlierStart(kMarkersCsv, kCategoriesCsv);
    Build({.withPoll = false, .readLocalFromFile = true});
    StepFor(0.5);
    ASSERT_FALSE(loader->markers.empty());
    // This first dispatch gives the button something to repeat. Emptying the picture URL
    // afterwards makes a repeat visible, because only a fresh parse of the marker fills it again.
    dispatch->parseSpreadsheetMetadata(loader->markers[0]);
    dispatch->dataList.image.url.clear();
    network->Set(param.reachable);
    repeatPanel->SetActive(param.panelShown);
    // Drops the start line of the dispatch made above, so that the count covers the button's own
    // dispatches.
    logged->Clear();

    connection->CheckInternetForRepeatButton();

    EXPECT_EQ(repeatPanel->activeSelf(), param.panelAfter);
    EXPECT_EQ(logged->Count("STARTED parseSpreadsheetMetadata"), param.repeats);
    EXPECT_EQ(logged->Count(kOfflineLine), param.errorLines);
    if (param.repeats > 0) {
        EXPECT_EQ(dispatch->dataList.image.url, "https://cdn.test/cat.png");
    }
}

// Offline, the panel ends up shown whether or not it was up before. Online, the content is
// repeated only if the panel was up, and the panel then goes down.
INSTANTIATE_TEST_SUITE_P(Cases, RetryButtonTest,
                         ::testing::Values(RetryCase{"OfflinePanelDown", false, false, true, 0, 1},
                                           RetryCase{"OfflinePanelUp", false, true, true, 0, 1},
                                           RetryCase{"OnlinePanelUp", true, true, false, 1, 0},
                                           RetryCase{"OnlinePanelDown", true, false, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sheetlens
