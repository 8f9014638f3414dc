/*
 * Drives the marker walk of DownloadContent frame by frame in an engine whose platform is
 * simulated and whose storage root is a temporary directory. The fixture constructor builds the
 * component with its peers; a test then fills the loader's marker table, seeds the cache or
 * scripts downloads, starts a walk and steps frames until it ends. Results are read back from the
 * cached files, the stored row versions, the log, the panels and the list of generated targets.
 * Stored versions are keyed by a row's zero-based place in the table, not by its Number, so the
 * order of rows in a test matters. Downloads have to be scripted before the walk requests them,
 * because an unscripted request fails the test.
 */
#include "content_cache/download_content.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/internet_connection.h"
#include "catalog/metadata.h"
#include "categories/manage_categories.h"
#include "content_cache/manage_loaders.h"
#include "engine/engine.h"
#include "platform/sim/sim_platform.h"
#include "platform/storage_layout.h"
#include "support/temp_dir.h"
#include "tracking/generate_trackers.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {
namespace {

constexpr int kCategory = 7;
constexpr int kOtherCategory = 8;
constexpr double kFrame = 1.0 / 60;

// The content links stay at their defaults; a test that needs a picture, video, audio or bundle
// link sets it on the returned row. The default category is the one the fixture selects, so a row
// takes part in the walk unless a test says otherwise.
SpreadsheetContentMetadata Row(int number, std::string markerUrl, int category = kCategory, int version = 0) {
    SpreadsheetContentMetadata row;
    row.Number = number;
    row.ImageTargetURL = std::move(markerUrl);
    row.CategoryID = category;
    row.Version = version;
    return row;
}

std::string MarkerUrl(const std::string& name) {
    return "https://cdn.example/markers/" + name;
}

// The preloading component with the peers it calls. The catalog loader and the category manager are
// switched off, so they never start: the test decides the marker table and the selected category.
class DownloadContentTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so the raw downloads and prefs pointers are
    // taken from sim before its platform is moved into the engine. From then on, files and codec
    // are reached through engine.platform(), not through sim.
    DownloadContentTest()
        : sim(MakeSimPlatform(dir.str())),
          downloads(sim.downloads),
          prefs(sim.preferences),
          engine(std::move(sim.platform)) {
        // Turns a request nobody scripted into a test failure, so a test that expects no download,
        // or only certain ones, also fails on a stray request.
        downloads->SetUnscriptedHook([](const std::string& url) { ADD_FAILURE() << "unscripted " << url; });
        engine.log().AddSink(logged);
        Build();
        engine.Tick(kFrame);  // set-up
    }
    // A destructor body runs before the members are destroyed, so the scene is unloaded while the
    // log sink, the simulated services and the temporary directory still exist.
    ~DownloadContentTest() override { engine.UnloadScene(); }

    void Build() {
        Engine& e = engine;
        // The scope lasts until Build returns, so the whole scene is created and wired inside it,
        // and the first Tick comes only afterwards.
        Engine::SceneBuildScope build(e);

        SceneObject& canvas = e.CreateUiObject("Canvas");
        downloadPanel = &e.CreateUiObject("DownloadPanel", &canvas);
        startPanel = &e.CreateUiObject("StartPanel", &canvas);
        startPanel->SetActive(false);
        SceneObject& percentage = e.CreateUiObject("LoaderPercentageSlider", &canvas);
        SceneObject& startUp = e.CreateUiObject("VexlorPanel", &canvas);
        startUp.SetActive(false);
        cachePanel = &e.CreateUiObject("CachePanel", &canvas);
        cacheSlider = &e.CreateUiObject("CacheSlider", cachePanel).AddComponent<ProgressBar>();
        cacheText = &e.CreateUiObject("CachePercentageText", cachePanel).AddComponent<Label>();

        prefab = &e.CreateTemplate("ImageTarget");
        prefab->SetActive(false);
        // Generated targets here only need to exist: their controller stays off, so it reads no picture.
        auto& controller = prefab->AddComponent<ImageTargetController>();
        controller.Type = TargetPathKind::Absolute;
        controller.SetEnabled(false);
        prefab->AddComponent<Metadata>();

        SceneObject& catalog = e.CreateObject("Catalog");
        loader = &catalog.AddComponent<GetSpreadsheetData>();
        loader->ReadLocalFromFile = true;  // a restart by the connectivity check reads local copies only
        loader->SetEnabled(false);

        categories = &e.CreateObject("Categories").AddComponent<ManageCategories>();
        categories->SetEnabled(false);
        categories->DownloadPanel = downloadPanel;
        categories->StartPanel = startPanel;
        categories->LoaderPercentageSlider = &percentage;
        categories->VexlorPanel = &startUp;
        // Matches the default category of Row. Rows made with kOtherCategory are the ones the walk
        // must pass over.
        categories->SelectedCategoryID = kCategory;
        fetchProblem = &e.CreateUiObject("FetchProblem", &canvas);
        fetchProblem->SetActive(false);
        categories->FetchProblem = fetchProblem;
        categories->FetchProblemText =
            &e.CreateUiObject("FetchProblemText", fetchProblem).AddComponent<Label>();
        categories->FetchProblemStart = &e.CreateUiObject("StartAnywayButton", fetchProblem);

        connection = &e.CreateObject("Connection").AddComponent<InternetConnection>();
        connection->DownloadPanel = downloadPanel;  // one panel in the app
        connection->NoInternetConnection = &e.CreateUiObject("NoInternetConnection", &canvas);
        connection->NoInternetConnection->SetActive(false);
        connection->RepeatDownload = &e.CreateUiObject("RepeatDownload", &canvas);
        connection->RepeatDownload->SetActive(false);
        connection->WorkWithoutInternet = &e.CreateUiObject("WorkWithoutInternet", &canvas);
        connection->WorkWithoutInternet->SetActive(false);

        generator = &e.CreateObject("Trackers").AddComponent<GenerateTrackers>();
        generator->ImageTargetPrefab = prefab;

        loaders = &e.CreateObject("Loaders").AddComponent<manageLoaders>();
        loaders->CachePanel = cachePanel;
        loaders->CacheSlider = cacheSlider;
        loaders->CachePercentageText = cacheText;

        preloading = &e.CreateObject("Preloading").AddComponent<DownloadContent>();
    }

    // The name is the last part of the link as it stands, query included: the picture of
    // b.JPG?size=2 is looked up under exactly that name.
    std::string CacheFile(const std::string& name) const { return CachePath(dir.str(), name); }
    bool Cached(const std::string& name) { return engine.platform().files->Exists(CacheFile(name)); }
    // The default content is six bytes long, and the version test relies on that size to tell an
    // old file from a fresh one. ASSERT_TRUE leaves only this helper when the write fails; the
    // calling test carries on with the failure recorded.
    void PutInCache(const std::string& name, std::string_view content = "cached") {
        ASSERT_TRUE(engine.platform().files->WriteText(CacheFile(name), content).ok());
    }

    // Encodes a 4 by 4 picture of four bytes a pixel, 64 bytes in all, each set to 200. A failed
    // encoding gives an empty vector and does not fail the test here; it would show up later as a
    // picture that cannot be decoded.
    std::vector<std::uint8_t> Picture(bool png) {
        Image image{4, 4, PixelFormat::Rgba8, std::vector<std::uint8_t>(4 * 4 * 4, 200)};
        auto encoded =
            png ? engine.platform().codec->EncodePng(image) : engine.platform().codec->EncodeJpeg(image, 90);
        return encoded.ok() ? encoded.value() : std::vector<std::uint8_t>{};
    }
    // The flag picks the encoding that is served, independently of the extension in the name, so a
    // test can make the two disagree.
    void ServePicture(const std::string& name, bool png = true) {
        downloads->Script(MarkerUrl(name), SimResponse::FromBytes(Picture(png)));
    }

    // Starts a walk and runs frames until it has ended and the target creations have settled, noting
    // every value the cache bar takes at the end of a frame.
    void Walk() {
        preloading->Preload();
        RunWalk();
    }
    // Finishes a walk that is already under way, which lets a test start it by another entry point
    // or look at it halfway. The limit of 1200 frames is 20 simulated seconds, so a stuck walk
    // fails instead of hanging the run.
    void RunWalk() {
        for (int frame = 0; frame < 1200 && preloading->walking(); ++frame) {
            Step();
        }
        ASSERT_FALSE(preloading->walking()) << "the walk did not end";
        // The walk can end before the last targets are created, so a few more frames pass before
        // the results are read.
        Step(3);
    }
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(kFrame);
            const float value = cacheSlider->value();
            // Stores a value only when it differs from the last one, and ignores zeros until the
            // bar first moves: 0, 0, 0.25, 0.25, 0.5 is kept as 0.25, 0.5. Two changes within one
            // frame leave only the later one. The list is not cleared between walks of the same
            // test.
            if (barValues.empty() ? value != 0 : value != barValues.back()) {
                barValues.push_back(value);
            }
        }
    }

    std::vector<std::string> GeneratedNames() const { return generator->GeneratedTargetList; }
    // Takes the row's index in the table, so the row with Number 1 is usually index 0 here. It
    // tests presence, not value, because most rows have version 0.
    bool HasVersionKey(int row) const { return prefs->HasKey(RowVersionKey(row)); }

    // The order of these members matters: sim is built on the path of dir and engine on the
    // platform of sim. Destruction runs in reverse, so the directory goes last.
    testing::TempDir dir;
    SimPlatform sim;
    SimDownloadService* downloads;
    MemoryPreferenceStore* prefs;
    Engine engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    std::vector<float> barValues;

    // Filled in by Build and pointing at objects created through the engine. The fixture does not
    // own them, and they must not be used after the scene is unloaded.
    SceneObject* downloadPanel = nullptr;
    SceneObject* startPanel = nullptr;
    SceneObject* fetchProblem = nullptr;
    SceneObject* cachePanel = nullptr;
    ProgressBar* cacheSlider = nullptr;
    Label* cacheText = nullptr;
    SceneObject* prefab = nullptr;
    GetSpreadsheetData* loader = nullptr;
    ManageCategories* categories = nullptr;
    InternetConnection* connection = nullptr;
    GenerateTrackers* generator = nullptr;
    manageLoaders* loaders = nullptr;
    DownloadContent* preloading = nullptr;
};

// Runs no walk: the single frame in the fixture constructor has to be enough for the component to
// find its peers and its data directory.
TEST_F(DownloadContentTest, SetUpFindsThePeersAndChoosesTheDataDirectory) {
    EXPECT_EQ(preloading->GetSpreadsheetData, loader);
    EXPECT_EQ(preloading->GenerateTrackers, generator);
    EXPECT_EQ(preloading->InternetConnection, connection);
    EXPECT_EQ(preloading->manageLoaders, loaders);
    EXPECT_EQ(preloading->ManageCategories, categories);
    EXPECT_EQ(preloading->DeviceDataPath, dir.str());
}

TEST_F(DownloadContentTest, AFullyCachedWalkDownloadsNothingAndRecordsEveryRowVersion) {
    loader->markers = {Row(1, MarkerUrl("a.png"), kCategory, 3), Row(2, MarkerUrl("b.jpg"), kCategory, 5)};
    // Stored versions equal to the rows' own, 3 and 5, mean nothing is outdated. With a lower
    // number here, the walk would delete the cached file and ask for a download that is not
    // scripted.
    prefs->SetInt(RowVersionKey(0), 3);
    prefs->SetInt(RowVersionKey(1), 5);
    PutInCache("a.png");
    PutInCache("b.jpg");

    preloading->PreloadWithoutPopups();
    RunWalk();

    EXPECT_TRUE(downloads->StartedUrls().empty());
    EXPECT_EQ(GeneratedNames(), (std::vector<std::string>{"a.png", "b.jpg"}));
    EXPECT_EQ(prefs->GetInt(RowVersionKey(0)), 3);
    EXPECT_EQ(prefs->GetInt(RowVersionKey(1)), 5);
    EXPECT_TRUE(Cached("a.png"));
    EXPECT_TRUE(startPanel->activeSelf());
    EXPECT_FALSE(cachePanel->activeSelf());
    EXPECT_EQ(preloading->AmountDownloaded, 0);
    EXPECT_TRUE(logged->Contains("PreloadWithoutPopups"));
    EXPECT_TRUE(logged->Contains("<color=green>STARTED TRACKER DOWNLOAD (PreloadContent)</color>"));
    EXPECT_TRUE(logged->Contains("Tracker Amount: 2"));
    EXPECT_EQ(logged->CountContaining("Version: "), 0);  // nothing outdated
}

TEST_F(DownloadContentTest, ALongWalkSavesTheRowVersionsAboutOnceASecondAndAtTheEnd) {
    constexpr int kRows = 300;
    for (int row = 0; row < kRows; ++row) {
        // All the rows share one picture name, so a single cached file can serve them and the
        // length of the walk comes from the number of rows, not from downloads.
        loader->markers.push_back(Row(row + 1, MarkerUrl("shared.png")));
    }
    ServePicture("shared.png");
    // Saves made during set-up are subtracted, so only those of the walk are counted.
    const int savesBefore = prefs->SaveCount();
    const double startedAt = engine.time().time;

    preloading->PreloadWithoutPopups();
    RunWalk();

    const double seconds = engine.time().time - startedAt;
    const int saves = prefs->SaveCount() - savesBefore;
    EXPECT_GE(seconds, 3.0);  // the walk spans seconds: one save a row would be hundreds
    // The bound grows with the simulated time: a walk of 5.5 seconds may save at most 5 + 2 = 7
    // times. The measured time includes the three settling frames of RunWalk.
    EXPECT_LE(saves, static_cast<int>(seconds) + 2);
    EXPECT_GE(saves, 2);
    for (int row = 0; row < kRows; ++row) {
        EXPECT_TRUE(HasVersionKey(row)) << row;
    }
}

TEST_F(DownloadContentTest, MissingMarkerPicturesAreStoredByTheEncodingTheirNameSelects) {
    // The "File Saved" lines checked below are written only in debug mode.
    preloading->debug = true;
    // Four naming cases: a plain extension, an upper-case one followed by a query, one that is not
    // supported, and a double one. The last counts as PNG although it ends in .jpg and is served
    // as JPEG.
    loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, MarkerUrl("b.JPG?size=2")),
                       Row(3, MarkerUrl("c.jpeg")), Row(4, MarkerUrl("d.png.jpg"))};
    ServePicture("a.png", false);  // served as JPEG, stored as PNG: the name decides
    ServePicture("b.JPG?size=2");
    ServePicture("c.jpeg");
    ServePicture("d.png.jpg", false);

    Walk();

    // A missing file also gives false, because the read is not ok. The size is compared first so
    // that std::equal never reads past the end of a short file.
    const auto startsWith = [this](const std::string& name, std::vector<std::uint8_t> magic) {
        auto bytes = engine.platform().files->ReadBytes(CacheFile(name));
        return bytes.ok() && bytes->size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes->begin());
    };
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF};
    EXPECT_TRUE(startsWith("a.png", png));
    EXPECT_TRUE(startsWith("b.JPG?size=2", jpeg));
    EXPECT_FALSE(Cached("c.jpeg"));
    EXPECT_TRUE(startsWith("d.png.jpg", png));
    EXPECT_EQ(logged->Count("Image extension is not supported"), 1);
    EXPECT_TRUE(logged->Contains("File Saved (Image *.png): " + CacheFile("a.png")));
    EXPECT_TRUE(logged->Contains("File Saved (Image *.jpg): " + CacheFile("b.JPG?size=2")));
    // The unstored picture's row is still handled: its target starts and finds no file.
    EXPECT_EQ(GeneratedNames().size(), 4U);
    EXPECT_TRUE(HasVersionKey(2));
    EXPECT_EQ(preloading->imageSaveTexture, nullptr);
    EXPECT_EQ(downloads->RunningCount(), 0U);
}

// A row whose version grew from 1 to 2, with every kind of cached file, beside rows that must keep theirs.
class VersionCheckTest : public DownloadContentTest, public ::testing::WithParamInterface<bool> {
  protected:
    // Only the first row is outdated within the selected category. The others are each one
    // condition away from it: stored 2 against 2 is equal, stored 1 against 4 belongs to another
    // category, and stored 3 against 1 has gone down. The first row's bundle link has no file in
    // the cache.
    void Arrange() {
        preloading->debug = GetParam();
        SpreadsheetContentMetadata grown = Row(7, MarkerUrl("grown.png"), kCategory, 2);
        grown.ImageURL = "https://cdn.example/content/picture.jpg";
        grown.VideoURL = "https://youtu.be/vid42";
        grown.AudioURL = "https://cdn.example/content/song.mp3";
        grown.AssetBundleURL = "https://cdn.example/content/model";
        SpreadsheetContentMetadata same = Row(8, MarkerUrl("same.png"), kCategory, 2);
        same.AudioURL = "https://cdn.example/content/same.mp3";
        SpreadsheetContentMetadata other = Row(9, MarkerUrl("other.png"), kOtherCategory, 4);
        SpreadsheetContentMetadata lowered = Row(10, MarkerUrl("lowered.png"), kCategory, 1);
        loader->markers = {grown, same, other, lowered};
        prefs->SetInt(RowVersionKey(0), 1);
        prefs->SetInt(RowVersionKey(1), 2);
        prefs->SetInt(RowVersionKey(2), 1);
        prefs->SetInt(RowVersionKey(3), 3);
        for (const char* name : {"grown.png", "picture.jpg", "vid42.mp4", "song.mp3", "same.png", "same.mp3",
                                 "other.png", "lowered.png"}) {
            PutInCache(name);
        }
        // Only this marker is scripted, so fetching any other row's marker again would fail the
        // test through the unscripted hook.
        ServePicture("grown.png");
    }
};

TEST_P(VersionCheckTest, AGrownVersionRemovesTheRowsFilesAndRefetchesItsMarkerInTheSameWalk) {
    Arrange();
    Walk();

    EXPECT_FALSE(Cached("picture.jpg"));
    EXPECT_FALSE(Cached("vid42.mp4"));
    EXPECT_FALSE(Cached("song.mp3"));
    // The walk fetches marker pictures only: the row's picture, video and audio files are deleted
    // but not requested again here. The marker can be fetched in the same walk because its old
    // file is removed before the row's cache check.
    EXPECT_EQ(downloads->StartedUrls(), (std::vector<std::string>{MarkerUrl("grown.png")}));
    auto marker = engine.platform().files->ReadBytes(CacheFile("grown.png"));
    ASSERT_TRUE(marker.ok());
    EXPECT_GT(marker->size(), 6U);  // the fresh picture, not the old file
    EXPECT_EQ(prefs->GetInt(RowVersionKey(0)), 2);
    EXPECT_TRUE(logged->Contains("Version: 2  Version In Cache: 1 (7)"));

    // Equal, lowered and other-category rows keep their files and stored versions.
    for (const char* name : {"same.png", "same.mp3", "other.png", "lowered.png"}) {
        EXPECT_TRUE(Cached(name)) << name;
    }
    // The row is at version 4, but a walk of another category neither deletes its files nor
    // records its version. The difference therefore remains for a walk that does select its
    // category.
    EXPECT_EQ(prefs->GetInt(RowVersionKey(2)), 1);
    EXPECT_EQ(prefs->GetInt(RowVersionKey(3)), 1);  // the walk records the row's own version
    EXPECT_EQ(logged->CountContaining("Version In Cache"), 1);
}

TEST_P(VersionCheckTest, DeletionAndSaveLinesAppearOnlyInDebug) {
    Arrange();
    Walk();

    const bool debug = GetParam();
    // Each of these lines must appear exactly once or not at all. The completion line can appear
    // because the last row of the table, the lowered one, is in the selected category.
    const int expected = debug ? 1 : 0;
    EXPECT_EQ(logged->Count("CONTENT FILE DELETED FROM CACHE: " + CacheFile("picture.jpg")), expected);
    EXPECT_EQ(logged->Count("CONTENT FILE DELETED FROM CACHE: " + CacheFile("vid42.mp4")), expected);
    EXPECT_EQ(logged->Count("CONTENT FILE DELETED FROM CACHE: " + CacheFile("song.mp3")), expected);
    EXPECT_EQ(logged->Count("TARGET FILE DELETED FROM CACHE: " + CacheFile("grown.png")), expected);
    EXPECT_EQ(logged->Count("File Saved (Image *.png): " + CacheFile("grown.png")), expected);
    EXPECT_EQ(logged->Count("<color=green>Trackers download completed.</color>"), expected);
    // The counts above look for particular files; searching for fragments also catches a line
    // about any other file.
    if (!debug) {
        for (const char* fragment : {"DELETED FROM CACHE", "File Saved", "Trackers download completed"}) {
            EXPECT_EQ(logged->CountContaining(fragment), 0) << fragment;
        }
    }
}

// Bool() supplies false and true, so both version tests run with debug off and on and show that
// deletion does not depend on the debug flag.
INSTANTIATE_TEST_SUITE_P(Debug, VersionCheckTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DebugOn" : "DebugOff"; });

TEST_F(DownloadContentTest, FourRowsMoveTheBarInQuarters) {
    loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, MarkerUrl("b.png")), Row(3, MarkerUrl("c.png")),
                       Row(4, MarkerUrl("d.png"))};
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        PutInCache(name);
    }

    Walk();

    // After each row the bar stands at its one-based position divided by the table size, here 1/4
    // to 4/4. Quarters are exact in binary floating point, so comparing the floats directly works.
    // Each step must also last until the end of a frame to be noted.
    EXPECT_EQ(barValues, (std::vector<float>{0.25F, 0.5F, 0.75F, 1.0F}));
    EXPECT_EQ(cacheText->text, "100%");
}

TEST_F(DownloadContentTest, RowsOfOtherCategoriesMoveTheBarButStartNoTargets) {
    loader->markers = {Row(1, MarkerUrl("other1.png"), kOtherCategory), Row(2, MarkerUrl("mine1.png")),
                       Row(3, MarkerUrl("other2.png"), kOtherCategory), Row(4, MarkerUrl("mine2.png"))};
    PutInCache("mine1.png");
    PutInCache("mine2.png");

    preloading->Preload();
    // Stops at the first movement of the bar, so that the state after row one can be checked
    // before the walk is finished. The limit is 600 frames, or 10 simulated seconds.
    for (int frame = 0; frame < 600 && barValues.empty(); ++frame) {
        Step();
    }
    // The first row is another category's: the bar moved before any target was made.
    ASSERT_FALSE(barValues.empty());
    EXPECT_FLOAT_EQ(barValues.front(), 0.25F);
    EXPECT_TRUE(GeneratedNames().empty());
    RunWalk();

    EXPECT_FLOAT_EQ(barValues.back(), 1.0F);
    EXPECT_EQ(GeneratedNames(), (std::vector<std::string>{"mine1.png", "mine2.png"}));
    EXPECT_TRUE(downloads->StartedUrls().empty());  // other.png files are missing and stay so
    // Versions are recorded only for rows of the selected category, which sit at indices 1 and 3.
    EXPECT_FALSE(HasVersionKey(0));
    EXPECT_TRUE(HasVersionKey(1));
    EXPECT_FALSE(HasVersionKey(2));
    EXPECT_TRUE(HasVersionKey(3));
}

TEST_F(DownloadContentTest, RowsWithoutAMarkerPictureAreSkippedWithoutMovingTheBar) {
    loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, ""), Row(3, MarkerUrl("c.png"))};
    PutInCache("a.png");
    PutInCache("c.png");

    Walk();

    // Progress follows the position in the whole table, not the number of rows handled: the first
    // row gives 1/3, the empty one gives no step at 2/3, and the third gives 3/3.
    EXPECT_EQ(barValues, (std::vector<float>{1.0F / 3, 1.0F}));
    EXPECT_FALSE(HasVersionKey(1));
    EXPECT_EQ(preloading->TargetsList, (std::vector<std::string>{CacheFile("a.png"), CacheFile("c.png")}));
    // The path lists leave out the row without a picture, so their indices differ from those of
    // the table: entry 1 here is table row 2. The size is asserted first because the next lines
    // index into the list.
    ASSERT_EQ(preloading->targetsURL.size(), 2U);
    EXPECT_EQ(preloading->targetsURL[1].TargetName, "c.png");
    EXPECT_EQ(preloading->targetsURL[1].TargetPath, CacheFile("c.png"));
}

TEST_F(DownloadContentTest, AnEmptyTableEndsAtOnceWithTheStartOffer) {
    // With no rows there is no progress to show, yet the walk must still count as finished and
    // switch the panels over.
    Walk();

    EXPECT_TRUE(logged->Contains("Tracker Amount: 0"));
    EXPECT_TRUE(startPanel->activeSelf());
    EXPECT_FALSE(cachePanel->activeSelf());
    EXPECT_TRUE(barValues.empty());
    EXPECT_TRUE(GeneratedNames().empty());
}

TEST_F(DownloadContentTest, OnlyTheLastTableRowLogsTheCompletionButEveryFinishedWalkEndsTheDownloadOffer) {
    struct Case {
        int lastRowCategory;
        bool completed;
    };
    for (const Case c : {Case{kCategory, true}, Case{kOtherCategory, false}}) {
        // Both cases share one fixture, so the log is cleared and the download panel switched on
        // again. Otherwise the second case could pass on what the first one left behind.
        logged->Clear();
        downloadPanel->SetActive(true);
        preloading->debug = true;
        loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, MarkerUrl("b.png"), c.lastRowCategory)};
        PutInCache("a.png");
        PutInCache("b.png");

        Walk();

        EXPECT_EQ(logged->Contains("<color=green>Trackers download completed.</color>"), c.completed)
            << c.lastRowCategory;
        EXPECT_FALSE(downloadPanel->activeSelf()) << c.lastRowCategory;
        EXPECT_TRUE(startPanel->activeSelf()) << c.lastRowCategory;
    }
}

TEST_F(DownloadContentTest, AFailedDownloadMidWalkLeavesOnlyItsRowForTheNextWalk) {
    // The fourth row is of another category and is left out of the count, which is why the message
    // says 1 of 3 and not 1 of 4.
    loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, MarkerUrl("b.png")), Row(3, MarkerUrl("c.png")),
                       Row(4, MarkerUrl("d.png"), kOtherCategory)};
    PutInCache("a.png");
    downloads->Script(MarkerUrl("b.png"), SimResponse::Text("gone", 404));
    ServePicture("c.png");
    // Both panels start in the opposite state to the one expected, so the checks prove that the
    // failed walk itself switched them.
    downloadPanel->SetActive(false);
    startPanel->SetActive(true);

    Walk();

    // The other pictures are still fetched, the failed one is named, and no catalog reload follows.
    EXPECT_EQ(downloads->StartedUrls(), (std::vector<std::string>{MarkerUrl("b.png"), MarkerUrl("c.png")}));
    // A failed row gets neither a target nor a stored version nor a file, while the rows around it
    // get all three.
    EXPECT_EQ(GeneratedNames(), (std::vector<std::string>{"a.png", "c.png"}));
    EXPECT_TRUE(HasVersionKey(0));
    EXPECT_FALSE(HasVersionKey(1));
    EXPECT_TRUE(HasVersionKey(2));
    EXPECT_FALSE(Cached("b.png"));
    EXPECT_TRUE(Cached("c.png"));
    EXPECT_TRUE(logged->Contains("No Internet Connection - While Image Targets were downloaded"));
    EXPECT_TRUE(logged->Contains("1 of 3 markers could not be fetched: " + MarkerUrl("b.png")));
    EXPECT_EQ(logged->CountContaining("Start again."), 0);
    EXPECT_EQ(preloading->failedMarkers(), (std::vector<std::string>{MarkerUrl("b.png")}));
    EXPECT_TRUE(downloadPanel->activeSelf());
    EXPECT_FALSE(startPanel->activeSelf());
    EXPECT_FALSE(cachePanel->activeSelf());
    ASSERT_TRUE(fetchProblem->activeSelf());
    EXPECT_EQ(categories->FetchProblemText->text, "1 of 3 markers could not be fetched");
    EXPECT_TRUE(categories->FetchProblemStart->activeSelf());  // two markers are there to go on with

    // The next walk fetches the failed picture only.
    ServePicture("b.png");
    // StartedUrls keeps growing across walks, so the second walk is judged by the difference. The
    // rows a.png and c.png are in the cache by now and must cause no request.
    const std::size_t before = downloads->StartedUrls().size();
    Walk();
    ASSERT_EQ(downloads->StartedUrls().size(), before + 1);
    EXPECT_EQ(downloads->StartedUrls().back(), MarkerUrl("b.png"));
    EXPECT_TRUE(HasVersionKey(1));
    EXPECT_TRUE(preloading->failedMarkers().empty());
    EXPECT_FALSE(fetchProblem->activeSelf());
    EXPECT_FALSE(downloadPanel->activeSelf());
    EXPECT_TRUE(startPanel->activeSelf());
}

TEST_F(DownloadContentTest, AWalkWhoseEveryPictureFailsOffersNoWayOnButTheRetry) {
    loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, MarkerUrl("b.png"))};
    downloads->Script(MarkerUrl("a.png"), SimResponse::Failure("no route"));
    downloads->Script(MarkerUrl("b.png"), SimResponse::Failure("no route"));
    // The lost network is what brings up the no-connection notice, in addition to the message
    // about the failed markers.
    sim.network->Set(false);

    Walk();

    EXPECT_EQ(categories->FetchProblemText->text, "2 of 2 markers could not be fetched");
    // Unlike the partly failed walk above, no marker at all could be fetched, so there is nothing
    // to start with and the button stays hidden.
    EXPECT_FALSE(categories->FetchProblemStart->activeSelf());
    EXPECT_TRUE(downloadPanel->activeSelf());
    EXPECT_TRUE(connection->NoInternetConnection->activeSelf());
}

TEST_F(DownloadContentTest, LinksOtherThanHttpAreRefusedAndHandledAsAFailedDownload) {
    const std::string local = "file:///etc/hostname";
    loader->markers = {Row(1, local), Row(2, MarkerUrl("b.png"))};
    ServePicture("b.png");

    Walk();

    // The refused link never reaches the download service, but its row counts as failed in the
    // same way as a 404: it is named in the message, gets no target and brings the download panel
    // back.
    EXPECT_EQ(downloads->StartedUrls(), (std::vector<std::string>{MarkerUrl("b.png")}));
    EXPECT_EQ(logged->CountContaining("only http and https are fetched: " + local), 1);
    EXPECT_TRUE(logged->Contains("No Internet Connection - While Image Targets were downloaded"));
    EXPECT_TRUE(logged->Contains("1 of 2 markers could not be fetched: " + local));
    EXPECT_TRUE(downloadPanel->activeSelf());
    EXPECT_FALSE(startPanel->activeSelf());
    EXPECT_EQ(GeneratedNames(), (std::vector<std::string>{"b.png"}));
}

TEST_F(DownloadContentTest, APictureThatDoesNotDecodeIsNeverCachedAndTheRowGoesOn) {
    loader->markers = {Row(1, MarkerUrl("broken.png"))};
    downloads->Script(MarkerUrl("broken.png"), SimResponse::Text("<html>captive portal</html>"));

    Walk();

    EXPECT_FALSE(Cached("broken.png"));
    EXPECT_EQ(logged->CountContaining("could not be decoded: " + MarkerUrl("broken.png")), 1);
    // A picture that arrives but cannot be decoded is not a failed download: the row still gets
    // its target and the walk ends with the start panel, whereas a 404 would have brought back the
    // download panel.
    EXPECT_EQ(GeneratedNames(), (std::vector<std::string>{"broken.png"}));
    EXPECT_TRUE(startPanel->activeSelf());
}

TEST_F(DownloadContentTest, ANameThatCannotBeAFileIsFetchedButNeverWritten) {
    // The C++ literal stands for a name with a single backslash, which some systems treat as a
    // directory separator.
    const std::string url = MarkerUrl("a\\b.png");
    loader->markers = {Row(1, url)};
    downloads->Script(url, SimResponse::FromBytes(Picture(true)));

    Walk();

    EXPECT_EQ(logged->CountContaining("its name cannot be a file name: 'a\\b.png'"), 1);
    // The search covers subdirectories and compares only the end part of the name, so it finds the
    // picture whether the backslash was kept in the file name or taken as a directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find("b.png"), std::string::npos) << entry.path();
    }
    // Like an undecodable picture, a name that cannot be stored does not hold the row back: its
    // version is recorded and the walk finishes normally.
    EXPECT_TRUE(HasVersionKey(0));
    EXPECT_TRUE(startPanel->activeSelf());
}

TEST_F(DownloadContentTest, ASecondWalkWhileOneRunsIsRefusedAndAStoppedWalkAllowsTheNext) {
    loader->markers = {Row(1, MarkerUrl("a.png")), Row(2, MarkerUrl("b.png"))};
    PutInCache("a.png");
    PutInCache("b.png");

    preloading->Preload();
    // Eight frames must leave the walk unfinished, or the second call would simply start a new
    // one; the assertion after it guards that assumption.
    Step(8);
    ASSERT_TRUE(preloading->walking());
    preloading->Preload();
    EXPECT_TRUE(logged->Contains("Preloading is already running"));
    RunWalk();
    // The refused call must not disturb the running walk: two targets and a single start line show
    // that it neither restarted nor ran twice.
    EXPECT_EQ(GeneratedNames().size(), 2U);
    EXPECT_EQ(logged->Count("<color=green>STARTED TRACKER DOWNLOAD (PreloadContent)</color>"), 1);

    preloading->Preload();
    Step();
    preloading->StopAllTasks();
    EXPECT_FALSE(preloading->walking());
    Walk();
    // The list of generated targets grows across walks: two from the first and two from the last.
    // The walk stopped after one frame adds none, and walking() turns false as soon as it is
    // stopped.
    EXPECT_EQ(GeneratedNames().size(), 4U);
    EXPECT_EQ(logged->Count("Preloading is already running"), 1);
}

TEST_F(DownloadContentTest, ThePathListsAreBuiltOnceUntilReset) {
    loader->markers = {Row(1, MarkerUrl("a.png"))};
    PutInCache("a.png");
    PutInCache("b.png");
    Walk();
    EXPECT_FALSE(preloading->LoadFirstTime);

    loader->markers.push_back(Row(2, MarkerUrl("b.png")));
    Walk();
    // The second walk still handles the new row, but the lists stay as the first walk built them
    // because LoadFirstTime is already false. A change to the table therefore needs
    // ResetLoadFirstTime before the lists can show it.
    EXPECT_EQ(preloading->TargetsList, (std::vector<std::string>{CacheFile("a.png")}));

    preloading->ResetLoadFirstTime();
    EXPECT_TRUE(preloading->LoadFirstTime);
    EXPECT_TRUE(preloading->targetsURL.empty());
    Walk();
    EXPECT_EQ(preloading->TargetsList, (std::vector<std::string>{CacheFile("a.png"), CacheFile("b.png")}));
}

TEST_F(DownloadContentTest, ResettingTheLoadingStateEmptiesAndHidesTheCacheBar) {
    cachePanel->SetActive(true);
    // Sets the bar directly, without a walk, so that the reset has a value, a text and a visible
    // panel to undo.
    loaders->LoadingCache(0.75F);

    preloading->ResetLoadingCache();

    EXPECT_FLOAT_EQ(cacheSlider->value(), 0.0F);
    EXPECT_EQ(cacheText->text, "0%");
    EXPECT_FALSE(cachePanel->activeSelf());
}

TEST_F(DownloadContentTest, DeletingARowsCacheTouchesOnlyThatRowsFilesByTheirCacheNames) {
    SpreadsheetContentMetadata row = Row(1, MarkerUrl("shared.png"));
    row.ImageURL = "https://cdn.example/content/";  // no name: nothing to delete
    row.VideoURL = "https://m.youtube.com/watch?v=x1";
    row.AudioURL = "https://cdn.example/content/..";
    // A cache name comes from the last part of the link alone, so equal names on different hosts
    // share one file, and deleting it for one row removes it for the other.
    loader->markers = {row, Row(2, "https://other.example/shared.png")};
    PutInCache("shared.png");
    // The names are computed by the same helpers the cache uses, so the test does not fix how a
    // video or audio link is turned into a file name.
    PutInCache(VideoCacheName(row.VideoURL));
    PutInCache(AudioCacheName(row.AudioURL));
    PutInCache("keep.txt");

    // Takes the row's index, not its Number. The files are checked straight after the call with no
    // frame in between, so the deletion has to be complete when it returns.
    preloading->DeleteCache(0);

    EXPECT_FALSE(Cached("shared.png"));  // shared by both rows: gone for both
    EXPECT_FALSE(Cached(VideoCacheName(row.VideoURL)));
    EXPECT_FALSE(Cached(AudioCacheName(row.AudioURL)));
    EXPECT_TRUE(Cached("keep.txt"));
    // The audio link ends in two dots, which as a path would mean the parent directory; deletion
    // must stay with the file the helper names.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
    preloading->DeleteCache(5);  // no such row
}

}  // namespace
}  // namespace sheetlens
