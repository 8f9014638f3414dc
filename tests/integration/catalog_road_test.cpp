// The catalog road end to end, on the real desktop backends against a local server: from the
// spreadsheet to a category whose markers sit in the cache as generated image targets.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/internet_connection.h"
#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "main_scene.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// Gives each test a local server with the sample tables and content, and a data directory that
// outlives single app starts. A test changes what the server answers, calls Launch for a new start
// on the same directory, drives the app with Run, and then compares log lines, cached files,
// preferences and request counts. The log begins anew with each Launch, while the server's request
// counts run on through the whole test.
class CatalogRoadTest : public ::testing::Test {
  protected:
    // m_samples has to be set before the SampleCsv calls, which read the tables from it. The
    // content folder is served as a whole, and a test can lay another answer over a single path in
    // it.
    void SetUp() override {
        const char* samples = std::getenv("SHEETLENS_SAMPLES");
        ASSERT_NE(samples, nullptr);
        m_samples = samples;
        server.ServeDirectory("/content", m_samples / "content");
        ServeSheet("markers", SampleCsv("markers.csv"));
        ServeSheet("categories", SampleCsv("categories.csv"));
    }
    // Ends the session while the server and the data directory it works with still exist.
    void TearDown() override { app.reset(); }

    // The sample table with its content links pointing at this test's server.
    std::string SampleCsv(const char* name) const {
        // ReadTable puts this server's address into the content links. A table that cannot be read
        // fails the test but still returns an empty string, so the caller goes on.
        Result<std::string> csv = SampleServer::ReadTable(m_samples.string(), name, server.Url(""));
        EXPECT_TRUE(csv.ok()) << csv.error();
        return csv.ok() ? *csv : std::string();
    }
    // Each table has a key of its own, so that each has a path of its own on the server.
    static std::string SheetPath(const std::string& key) { return "/spreadsheets/d/" + key + "/gviz/tq"; }
    // Serving a key again replaces its earlier answer, a fault included. The tests use this to put
    // a broken sheet right between two starts or before a retry.
    void ServeSheet(const std::string& key, std::string csv) {
        server.ServeBody(SheetPath(key), std::move(csv), "text/csv");
    }

    // Both tables come from this server, told apart by their keys. The data directory is the same
    // for every call, which is what lets a second Launch find the copies the first one saved.
    nlohmann::json Settings(const char* network = "auto", bool readLocal = false) const {
        return {{"GetSpreadsheetData",
                 {{"SpreadsheetService", "http://127.0.0.1:" + std::to_string(server.port())},
                  {"Marker_SpreadsheetKey", "markers"},
                  {"Marker_SheetName", "Markers"},
                  {"Category_SpreadsheetKey", "categories"},
                  {"Category_SheetName", "Categories"},
                  {"ReadLocalFromFile", readLocal}}},
                {"DownloadContent", {{"debug", true}}},
                {"app", {{"dataDirectory", data.str()}, {"network", network}}}};
    }

    // Starts the app (again): a new engine on the same data directory, as a new run of the program.
    void Launch(const nlohmann::json& settings) {
        // The runner works on the app's engine, so it goes before the app. The old app in turn
        // ends before the new session opens the same data directory.
        runner.reset();
        app.reset();
        auto created = Session::Create(settings);
        ASSERT_TRUE(created.ok()) << created.error();
        app = std::move(created).value();
        runner = std::make_unique<ScriptRunner>(app->engine(), app->logged());
        // The transfers take real time while script frames would otherwise run without a pause.
        // The short sleep in each frame gives the server and the downloads a chance to get on.
        runner->OnFrame([](Engine&) { std::this_thread::sleep_for(std::chrono::microseconds(500)); });
    }
    void Run(const std::string& script) {
        auto steps = ParseScript(script);
        ASSERT_TRUE(steps.ok());
        // The script stops at its first failing step, and the log is added to the message because
        // it usually tells how far the start came.
        Status status = runner->Run(*steps);
        ASSERT_TRUE(status.ok()) << status.error() << "\nlog:\n" << LogText();
    }
    std::string LogText() const {
        std::string text;
        for (const std::string& line : app->logged()->Texts()) {
            text += "  | " + line + "\n";
        }
        return text;
    }
    const MemoryLogSink& log() const { return *app->logged(); }
    Engine& engine() { return app->engine(); }
    // An object that does not exist counts as inactive, and so does one that is switched on
    // beneath an inactive parent.
    bool Active(const char* name) {
        SceneObject* object = engine().Find(name, IncludeInactive::Yes);
        return object != nullptr && object->activeInHierarchy();
    }
    bool Cached(const char* name) const { return fs::exists(data.path() / name); }
    // Looks up the object, or its named child, among inactive ones too. When the object, the child
    // or the label is missing, the result is a marker text, so a comparison fails readably and no
    // null pointer is followed.
    std::string Text(const char* object, const char* child = nullptr) {
        SceneObject* found = engine().Find(object, IncludeInactive::Yes);
        if (found != nullptr && child != nullptr) {
            found = found->FindChild(child);
        }
        const Label* label = found != nullptr ? found->GetComponent<Label>() : nullptr;
        return label != nullptr ? label->text : "<no label>";
    }
    // As on a new device: no data directory content and no preferences.
    void ForgetEarlierRuns() {
        // The session ends first so that nothing writes into the directory while it is emptied.
        // Only the entries are removed: the directory itself belongs to `data` and serves the next
        // Launch.
        runner.reset();
        app.reset();
        for (const auto& entry : fs::directory_iterator(data.path())) {
            fs::remove_all(entry.path());
        }
    }
    // The main scene's canvas laid out on a 720 x 1280 screen.
    static constexpr ScreenSize kScreen{720, 1280};
    // The result is a snapshot with pointers into the running scene. After a click or a SetActive
    // it has to be taken again, and it must not be kept across a Launch.
    std::vector<LaidOutObject> LaidOut() { return LayOutCanvas(*engine().Find("Canvas"), kScreen); }
    static glm::vec2 Centre(const LaidOutObject& entry) {
        return {entry.rect.x + entry.rect.width / 2, entry.rect.y + entry.rect.height / 2};
    }
    // This gives a number even where a test wants to know that a key was never written, so absence
    // is checked with HasKey.
    int Preference(const char* key) { return engine().platform().preferences->GetInt(key); }

    testing::TempDir data;
    testing::LocalHttpServer server;
    std::unique_ptr<Session> app;
    // Declared after `app`, so at destruction the members go in the order runner, app, server,
    // data.
    std::unique_ptr<ScriptRunner> runner;

  private:
    fs::path m_samples;
};

TEST_F(CatalogRoadTest, OnlineFirstStartBuildsTheListAndTheWalkEndsWithTheStartOffer) {
    Launch(Settings());
    Run("wait-active 2\nexpect-inactive VexlorPanel");
    // Both tables log this same line, so two of them mean one request for the markers and one for
    // the categories.
    EXPECT_EQ(log().Count("Start Marker Sheets Request"), 2);
    const int markersAt = log().IndexOf("Markers Amount: 6");
    ASSERT_GE(markersAt, 0) << LogText();
    // The categories have to be read after the markers, so the test compares positions in the log
    // and not just presence.
    EXPECT_GT(log().IndexOf("Categories Amount: 2"), markersAt);
    EXPECT_TRUE(Cached("markers.csv"));
    EXPECT_TRUE(Cached("categories.csv"));
    EXPECT_TRUE(Cached("space.png"));  // category pictures are cached by the list

    Run("frames 2\nclick 1\nexpect-active DownloadPanel\nexpect-inactive StartPanel");
    // The table's last row belongs to the other category; the finished walk still ends the download offer.
    Run("click DownloadButton\nwait-active StartPanel\nexpect-inactive DownloadPanel\nexpect-inactive "
        "CachePanel");
    EXPECT_EQ(log().Count("<color=green>Trackers download completed.</color>"), 0);

    for (const char* picture : {"astronaut.jpg", "rocket.jpg", "moon.png"}) {
        EXPECT_TRUE(Cached(picture)) << picture;
    }
    EXPECT_FALSE(Cached("whale.jpg"));  // another category's marker
    EXPECT_EQ(Preference("version"), 1);
    EXPECT_EQ(Preference("1"), 1);
    // The number in these keys is the row's place in the marker table, counted from 0. Rows 0 to 2
    // are the chosen category's markers; row 3 was not fetched and so has no key.
    EXPECT_EQ(Preference("version0"), 1);
    EXPECT_EQ(Preference("version2"), 1);
    EXPECT_FALSE(engine().platform().preferences->HasKey("version3"));
    std::vector<std::string> targets;
    // The targets are inactive as long as no marker is in view, hence the search through inactive
    // objects. The expected names are the picture names without their extension, in table order.
    for (const auto* controller : engine().FindObjectsOfType<ImageTargetController>(IncludeInactive::Yes)) {
        targets.push_back(controller->gameObject().name());
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"astronaut", "rocket", "moon"}));
}

TEST_F(CatalogRoadTest, OfflineLaterStartReadsTheLocalCopiesMarkersFirst) {
    Launch(Settings());
    Run("wait-active 2");
    // The server counts across both starts, so the number is noted here and must not have grown
    // after the offline one.
    const int requests = server.RequestCount(SheetPath("markers"));

    Launch(Settings("off"));
    Run("wait-active 2\nexpect-active WorkWithoutInternet\nexpect-inactive VexlorPanel");
    EXPECT_EQ(server.RequestCount(SheetPath("markers")), requests);
    EXPECT_EQ(log().Count("Start Marker Sheets Request"), 0);
    const int markersAt = log().IndexOf("Markers Amount: 6");
    ASSERT_GE(markersAt, 0) << LogText();
    EXPECT_GT(log().IndexOf("Categories Amount: 2"), markersAt);
}

TEST_F(CatalogRoadTest, OfflineFirstStartReadsNothingAndKeepsTheStartupPanel) {
    Launch(Settings("off"));
    // That nothing is read cannot be waited for, so the script runs a fixed number of frames and
    // then looks at the panels and the log.
    Run("frames 120\nexpect-active VexlorPanel\nexpect-inactive WorkWithoutInternet\nexpect-active "
        "NoInternetConnection");
    EXPECT_EQ(log().CountContaining("Markers Amount"), 0);
    EXPECT_EQ(log().Count("Error. Check internet connection!"), 1);
    EXPECT_FALSE(Cached("markers.csv"));
}

TEST_F(CatalogRoadTest, ReadLocalFromFileSendsNoRequestAndShowsNoOfflinePanel) {
    Launch(Settings());
    Run("wait-active 2");
    const int requests = server.RequestCount(SheetPath("markers"));

    // The network is on here, so it is the setting alone that keeps the requests away. The start
    // counts as a normal one, without the offline panel.
    Launch(Settings("on", true));
    Run("wait-active 2\nexpect-inactive WorkWithoutInternet");
    EXPECT_EQ(server.RequestCount(SheetPath("markers")), requests);
    EXPECT_EQ(log().Count("Markers Amount: 6"), 1);
}

TEST_F(CatalogRoadTest, AFailedTableDownloadKeepsThePreviousCopyAndStartsFromIt) {
    Launch(Settings());
    Run("wait-active 2");
    // Two files are kept per table: the accepted copy the app reads, and the sheet as it was
    // downloaded. A failed transfer must leave both byte for byte as they were.
    const std::string copy = testing::ReadFileText(data.path() / "markers.csv");
    const std::string raw = testing::ReadFileText(data.path() / "Markers.sheet.csv");

    struct Fault {
        const char* name;
        std::function<void(testing::LocalHttpServer&, const std::string&)> apply;
        std::string expected;  // a piece of the error line
    };
    // The first two faults are known by their status code in the log. A dropped connection has no
    // status, so there the address in the error line is the thing to look for.
    const Fault faults[] = {
        {"error page", [](auto& s, const auto& p) { s.ServeStatus(p, 500); }, "500"},
        {"not found", [](auto& s, const auto& p) { s.ServeStatus(p, 404); }, "404"},
        {"dropped", [](auto& s, const auto& p) { s.ServeDropped(p); }, SheetPath("markers")},
    };
    // Each fault replaces the one before on the same path, and each round starts from the copy
    // saved by the first, undisturbed start.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        fault.apply(server, SheetPath("markers"));
        Launch(Settings());
        Run("wait-active 2\nexpect-active WorkWithoutInternet");
        EXPECT_GE(log().CountContaining(SheetPath("markers")), 1) << LogText();
        EXPECT_GE(log().CountContaining(fault.expected), 1) << LogText();
        EXPECT_EQ(testing::ReadFileText(data.path() / "markers.csv"), copy);
        EXPECT_EQ(testing::ReadFileText(data.path() / "Markers.sheet.csv"), raw);
        EXPECT_EQ(log().Count("Markers Amount: 6"), 1);  // from the local copy
    }
}

TEST_F(CatalogRoadTest, ACategoryRequestThatFailsAfterAcceptedMarkersStartsFromTheLocalCategoryCopy) {
    Launch(Settings());
    Run("wait-active 2");
    const std::string categoryCopy = testing::ReadFileText(data.path() / "categories.csv");

    const std::pair<const char*, std::function<void()>> faults[] = {
        {"error page", [this] { server.ServeStatus(SheetPath("categories"), 500); }},
        {"dropped", [this] { server.ServeDropped(SheetPath("categories")); }},
    };
    for (const auto& [name, apply] : faults) {
        SCOPED_TRACE(name);
        // The marker sheet is left as it was, so only the second request fails. That makes the
        // start a mixed one, with fresh markers and saved categories.
        apply();
        Launch(Settings());
        Run("wait-active 2\nexpect-inactive VexlorPanel\nexpect-active WorkWithoutInternet");
        EXPECT_EQ(log().Count("Start Marker Sheets Request"), 2);
        EXPECT_EQ(log().Count("Markers Amount: 6"), 1);     // the fresh download
        EXPECT_EQ(log().Count("Categories Amount: 2"), 1);  // the local copy
        EXPECT_EQ(testing::ReadFileText(data.path() / "categories.csv"), categoryCopy);
    }
}

TEST_F(CatalogRoadTest, ACategoryRequestThatFailsWithoutALocalCopyShowsTheProblemPanelAndItsRetryLoadsAgain) {
    // No earlier start has run here, so there is no saved category table to fall back on.
    server.ServeStatus(SheetPath("categories"), 404);
    Launch(Settings());
    Run("wait-log Markers Amount: 6\nwait-active CatalogProblem\nexpect-inactive "
        "VexlorPanel\nexpect-inactive "
        "NoInternetConnection");
    EXPECT_EQ(log().CountContaining("Categories Amount"), 0);

    // The sheet is put right before the retry is pressed. The engine stays the same, so the retry
    // has to finish the start that was left half done, and the one category count in the log comes
    // from it.
    ServeSheet("categories", SampleCsv("categories.csv"));
    Run("click CatalogProblemRetryButton\nwait-active 2\nexpect-inactive VexlorPanel\nexpect-inactive "
        "CatalogProblem");
    EXPECT_EQ(log().Count("Categories Amount: 2"), 1);
    EXPECT_TRUE(Cached("categories.csv"));
}

TEST_F(CatalogRoadTest, ASuccessfulAnswerThatIsNotATableKeepsBothCopies) {
    Launch(Settings());
    Run("wait-active 2");
    const std::string markerCopy = testing::ReadFileText(data.path() / "markers.csv");
    const std::string categoryCopy = testing::ReadFileText(data.path() / "categories.csv");

    struct Case {
        const char* key;
        std::string body;
        const char* rejection;
    };
    // The page is sent as a success, so only its content can give it away. Its body holds a comma,
    // which splits the text into fields as in a real row.
    const std::string html = "<html><head><title>Sign in</title></head><body>err, or</body></html>";
    // The length is given because the bytes contain zeros; without it the string would end at the
    // first one.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00", 17);
    const Case cases[] = {
        {"markers", html, "not a marker table"},
        {"markers", gzip, "not a marker table"},
        {"categories", html, "not a category table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rejection);
        // Both sheets are made good again first and one is then broken. The other order would
        // overwrite the broken answer, and skipping the reset would carry the last round's fault
        // into this one.
        ServeSheet("markers", SampleCsv("markers.csv"));
        ServeSheet("categories", SampleCsv("categories.csv"));
        ServeSheet(c.key, c.body);
        Launch(Settings());
        Run(std::string("wait-log ") + c.rejection);
        // The rejection has to name the address it came from, and only once, so that a reader of
        // the log can tell which of the two sheets was refused.
        EXPECT_EQ(log().CountContaining(server.Url(SheetPath(c.key))), 1) << LogText();
        EXPECT_EQ(testing::ReadFileText(data.path() / "markers.csv"), markerCopy);
        EXPECT_EQ(testing::ReadFileText(data.path() / "categories.csv"), categoryCopy);
    }
}

TEST_F(CatalogRoadTest, ASheetNamedLikeALocalCopyCannotReplaceIt) {
    Launch(Settings());
    Run("wait-active 2");
    const std::string copy = testing::ReadFileText(data.path() / "markers.csv");

    // A sheet's raw download is stored as its name plus .sheet.csv, which keeps a sheet called
    // markers away from the accepted markers.csv. The upper-case name covers file systems that do
    // not tell the cases apart.
    for (const char* sheet : {"markers", "MARKERS"}) {
        SCOPED_TRACE(sheet);
        nlohmann::json settings = Settings();
        settings["GetSpreadsheetData"]["Marker_SheetName"] = sheet;
        ServeSheet("markers", "<html>maintenance</html>");
        Launch(settings);
        Run("wait-log not a marker table");
        EXPECT_EQ(testing::ReadFileText(data.path() / "markers.csv"), copy);
        // Unlike a failed transfer, a completed one replaces the raw file even when its content is
        // then refused. Only the accepted copy is protected.
        EXPECT_EQ(testing::ReadFileText(data.path() / (std::string(sheet) + ".sheet.csv")),
                  "<html>maintenance</html>");
    }
}

TEST_F(CatalogRoadTest, AHugeSheetIsLoggedCutWithItsFullSize) {
    std::string csv = SampleCsv("markers.csv");
    csv.append(100'000, '\n');  // blank lines add no rows
    ServeSheet("markers", csv);
    Launch(Settings());
    Run("wait-active 2");
    const int at = log().IndexOf("Markers Amount: 6");
    ASSERT_GE(at, 0);
    // The limit is checked over every line of the log, since the sheet's text could turn up in any
    // of them. The sheet is over 100,000 bytes long, so a line under 10,000 must have been cut.
    std::size_t longest = 0;
    for (const std::string& line : log().Texts()) {
        longest = std::max(longest, line.size());
    }
    EXPECT_LT(longest, 10'000U);
    EXPECT_EQ(log().CountContaining(fmt::format("({} bytes in all)", csv.size())), 1) << LogText();
}

TEST_F(CatalogRoadTest, HostileMarkerPicturesAreRefusedAndNothingIsCached) {
    // 400 megapixels named by a 33-byte header.
    std::string bomb = "\x89PNG\r\n\x1A\n";
    // The length is passed because the header contains zero bytes. Width and height are both
    // 0x4E20, which is 20000, and 20000 x 20000 gives the 400 million pixels that the log line
    // below reports.
    bomb += std::string("\0\0\0\x0DIHDR\0\0\x4E\x20\0\0\x4E\x20\x08\x06\0\0\0", 21);
    bomb += std::string(4, '\0');
    server.ServeBody("/content/markers/rocket.jpg", bomb, "image/jpeg");
    // Past the pictures' cap, without announcing a length.
    server.ServeUnannounced("/content/markers/moon.png", std::size_t{40} << 20);
    nlohmann::json settings = Settings();
    // The cap is set to 1 << 20, the 1048576 bytes named in the awaited log line. The moon
    // picture's 40 << 20 bytes are 40 times as many.
    settings["app"]["downloadLimits"] = {{"pictures", {{"maxBytes", 1 << 20}}}};
    Launch(settings);
    Run("wait-active 2\nframes 2\nclick 1\nclick DownloadButton");
    Run("wait-log over the 1048576-byte limit for pictures");
    EXPECT_EQ(log().CountContaining("20000x20000 pixels, over the limit of 64 megapixels"), 1) << LogText();
    EXPECT_TRUE(Cached("astronaut.jpg"));
    EXPECT_FALSE(Cached("rocket.jpg"));
    EXPECT_FALSE(Cached("moon.png"));
    // The over-long download is named (the undecodable picture goes on as a row without a stored
    // picture); once the walk has ended no transfer is left running.
    Run("wait-log 1 of 3 markers could not be fetched\nexpect-active FetchProblem");
    // Downloads are written under a name with .part in it until they are complete. None may remain
    // after the walk, the one that was broken off included.
    for (const auto& entry : fs::directory_iterator(data.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
}

TEST_F(CatalogRoadTest, AStartRemovesTheTempFilesOfWritesAKillInterrupted) {
    // The leftovers are dated well before this start, as those of an earlier run would be.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    fs::create_directories(data.path() / "project");
    // The names have the form of the app's own temporary files: a leading dot, the target's name,
    // then .part and eight hex digits. One lies in a subdirectory, so the clean-up has to go below
    // the top level.
    for (const fs::path& leftover :
         {data.path() / ".markers.csv.part1a2b3c4d", data.path() / ".moon.png.part00000000",
          data.path() / "project" / ".space.png.partdeadbeef"}) {
        std::ofstream(leftover) << "half a write";
        // The time is set after the stream has closed, since writing would bring it up to date
        // again.
        fs::last_write_time(leftover, old);
    }
    // This name ends the same way but has no leading dot, so it must survive.
    std::ofstream(data.path() / "notes.part1a2b3c4d") << "not ours";
    // No frame is run: the clean-up belongs to the start itself. With the network off, no table is
    // saved that would add names to the list.
    Launch(Settings("off"));
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(data.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is read in no particular order, so the names are sorted before the comparison.
    // The subdirectory counts as an entry of its own.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.part1a2b3c4d", "project"}))
        << ::testing::PrintToString(names);
}

TEST_F(CatalogRoadTest, AMarkerPictureFailingMidWalkLeavesTheOthersFetchedAndTheNextDownloadFetchesOnlyIt) {
    server.ServeStatus("/content/markers/rocket.jpg", 404);
    Launch(Settings());
    Run("wait-active 2\nframes 2\nclick 1\nclick DownloadButton");
    Run("wait-active FetchProblem\nexpect-active DownloadPanel\nexpect-inactive StartPanel\nexpect-inactive "
        "CachePanel\nexpect-active StartAnywayButton");
    EXPECT_EQ(log().Count("No Internet Connection - While Image Targets were downloaded"), 1);
    EXPECT_EQ(log().CountContaining("1 of 3 markers could not be fetched: " +
                                    server.Url("/content/markers/rocket.jpg")),
              1)
        << LogText();
    EXPECT_EQ(engine().Find("FetchProblemText")->GetComponent<Label>()->text,
              "1 of 3 markers could not be fetched");
    // The catalog is not loaded again.
    EXPECT_EQ(log().Count("Start Marker Sheets Request"), 2);
    EXPECT_EQ(log().CountContaining("Start again."), 0);
    EXPECT_TRUE(Cached("astronaut.jpg"));
    EXPECT_FALSE(Cached("rocket.jpg"));
    EXPECT_TRUE(Cached("moon.png"));
    EXPECT_EQ(Preference("version0"), 1);
    // Row 1 gets no version key because its picture did not arrive, while the rows before and
    // after it have theirs. The failure in the middle did not end the walk.
    EXPECT_FALSE(engine().platform().preferences->HasKey("version1"));
    EXPECT_EQ(Preference("version2"), 1);

    // Back and in again: the failure is still offered for another try, which fetches the failed one only.
    Run("click BackButton\nclick 1\nexpect-active FetchProblem\nexpect-active DownloadPanel");
    server.Clear("/content/markers/rocket.jpg");  // the folder serves it again
    // The counts are taken just before the second download. If they are unchanged afterwards, the
    // two pictures already cached were not asked for again.
    const int astronaut = server.RequestCount("/content/markers/astronaut.jpg");
    const int moon = server.RequestCount("/content/markers/moon.png");
    Run("click DownloadButton\nwait-active StartPanel\nexpect-inactive FetchProblem\nexpect-inactive "
        "DownloadPanel");
    EXPECT_TRUE(Cached("rocket.jpg"));
    EXPECT_EQ(server.RequestCount("/content/markers/astronaut.jpg"), astronaut);
    EXPECT_EQ(server.RequestCount("/content/markers/moon.png"), moon);
    EXPECT_EQ(Preference("version1"), 1);
}

TEST_F(CatalogRoadTest, ARaisedVersionRemovesTheRowsCachedFilesAndFetchesTheMarkerAgain) {
    Launch(Settings());
    Run("wait-active 2\nframes 2\nclick 1\nclick DownloadButton\nwait-active StartPanel");
    // As if the picture presenter had cached the row's content picture.
    std::ofstream(data.path() / "earth.png") << "cached";
    const int fetched = server.RequestCount("/content/markers/astronaut.jpg");

    std::string csv = SampleCsv("markers.csv");
    const std::string firstRowEnd = "\"FALSE\",\"\",\"1\",\"1\"";  // AssetLookAt, Link, Version, CategoryID
    // This finds the first match only, which is the first data row. Its version goes from 1 to 2
    // and all other rows stay as they are.
    const auto at = csv.find(firstRowEnd);
    ASSERT_NE(at, std::string::npos);
    csv.replace(at, firstRowEnd.size(), "\"FALSE\",\"\",\"2\",\"1\"");
    ServeSheet("markers", csv);

    Launch(Settings());
    // DownloadButton is not pressed this time: the marker with the raised version is fetched again
    // on its own and the start offer follows.
    Run("wait-active 2\nframes 2\nclick 1\nwait-active StartPanel");
    EXPECT_EQ(log().Count("2 : 1"), 1) << LogText();
    EXPECT_FALSE(Cached("earth.png"));
    EXPECT_TRUE(Cached("astronaut.jpg"));
    // One request more than before is the renewed fetch. The rocket picture stays at one request
    // over both starts, since its row has not changed.
    EXPECT_EQ(server.RequestCount("/content/markers/astronaut.jpg"), fetched + 1);
    EXPECT_EQ(server.RequestCount("/content/markers/rocket.jpg"), 1);  // unchanged rows stay cached
    EXPECT_EQ(Preference("version0"), 2);
}

TEST_F(CatalogRoadTest, TheConnectivityPollChecksEveryFrameFromTenToTwelveSeconds) {
    // The marker table never arrives, so the poll keeps running with the panel off.
    server.ServeStall(SheetPath("markers"));
    Launch(Settings("on"));
    const char* check = "Disable No Internet Connection Panel. Check internet connection!";
    // This stops short of the 10 second mark, so the one line found so far comes from the set-up.
    Run("seconds 9.9");
    EXPECT_EQ(log().Count(check), 1);  // the set-up check only
    Run("seconds 2.3");                // to 12.2 s
    // The set-up check is taken off. Two seconds at 60 frames each make about 120 checks, and the
    // bounds of 115 and 122 leave room for the frames at both ends of the window.
    const int inWindow = log().Count(check) - 1;
    EXPECT_GE(inWindow, 115);
    EXPECT_LE(inWindow, 122);
    Run("seconds 7.5");  // to 19.7 s: outside the next window
    // The total is still the window's checks plus the one from the set-up, so the 7.5 seconds
    // since then have added none.
    EXPECT_EQ(log().Count(check), inWindow + 1);
}

// ---- Every failure ends on a panel -----------------------------------------------------------------

TEST_F(CatalogRoadTest, AnUnusableMarkerSheetStartsFromTheSavedCopyOrSaysWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        const char* problem;  // what the panel says without a saved copy
    };
    const std::string signIn =
        "<html><head><title>Sign in</title></head><body>Sign in to continue</body></html>";
    const Case cases[] = {
        {"a page that is not a table", [&] { ServeSheet("markers", signIn); },
         "check the sheet's key and that it is shared"},
        {"no such sheet", [this] { server.ServeStatus(SheetPath("markers"), 404); },
         "The catalog was not found"},
        {"a private sheet's sign-in redirect",
         [&] {
             server.ServeBody("/signin", signIn, "text/html");
             server.ServeRedirect(SheetPath("markers"), server.Url("/signin"));
         },
         "check the sheet's key and that it is shared"},
        {"a private sheet refused", [this] { server.ServeStatus(SheetPath("markers"), 403); },
         "check the sheet's key and that it is shared"},
    };
    for (const Case& c : cases) {
        // Each fault is tried twice, because a saved copy decides the outcome: with one the list
        // appears under a notice, without one the problem panel does.
        for (const bool savedCopy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (savedCopy ? ", with a saved copy" : ", first start"));
            // Without this, the copy saved in an earlier round would turn a first start into a
            // later one.
            ForgetEarlierRuns();
            ServeSheet("markers", SampleCsv("markers.csv"));
            if (savedCopy) {
                Launch(Settings());
                Run("wait-active 2");
            }
            // The fault is set up only after the good start that saves the copy, and the Launch
            // below is the one that meets it.
            c.serve();
            Launch(Settings());
            if (savedCopy) {
                Run("wait-active 2\nexpect-active WorkWithoutInternet\nexpect-inactive CatalogProblem\n"
                    "expect-inactive VexlorPanel");
                EXPECT_EQ(Text("WorkWithoutInternet", "Message"), InternetConnection::kSavedCopyText);
                EXPECT_EQ(log().Count("Markers Amount: 6"), 1);
                EXPECT_EQ(log().Count("Working from the saved copy of the catalog"), 1);
            } else {
                Run("wait-active CatalogProblem\nexpect-inactive VexlorPanel\nexpect-inactive "
                    "WorkWithoutInternet\nexpect-inactive NoInternetConnection");
                EXPECT_NE(Text("CatalogProblem", "Message").find(c.problem), std::string::npos)
                    << Text("CatalogProblem", "Message");
                EXPECT_EQ(log().CountContaining("Markers Amount"), 0);
                // Once the sheet is put right, the panel's retry loads it.
                ServeSheet("markers", SampleCsv("markers.csv"));
                Run("click CatalogProblemRetryButton\nwait-active 2\nexpect-inactive CatalogProblem");
            }
        }
    }
}

TEST_F(CatalogRoadTest, TheStartUpPanelLiesOverTheEmptyListUntilTheListArrives) {
    // The answer is held back for 300 ms, which leaves time to look at the screen while the list
    // is still empty.
    server.ServeDelayedHeaders(SheetPath("markers"), SampleCsv("markers.csv"),
                               std::chrono::milliseconds(300));
    Launch(Settings());
    Run("wait-scene DAVuvad\nframes 5\nexpect-active VexlorPanel\nexpect-active CategorySelectionPanel");
    const auto laidOut = LaidOut();
    // The search runs from the end of the layout, where the objects drawn last and so on top are.
    // The first image that contains (360, 640), the centre of the 720 x 1280 screen, is the one
    // the visitor sees there.
    const auto top = std::find_if(laidOut.rbegin(), laidOut.rend(), [](const LaidOutObject& entry) {
        return entry.object->GetComponent<ImageView>() != nullptr && entry.rect.Contains({360, 640});
    });
    ASSERT_NE(top, laidOut.rend());
    const SceneObject* at = top->object;
    // The image found may be a part of the panel and not the panel itself, so its parents are
    // followed up to the panel's name. Reaching the top without it leaves null.
    while (at != nullptr && at->name() != "VexlorPanel") {
        at = at->parent();
    }
    EXPECT_NE(at, nullptr) << "the screen's centre shows " << top->object->name();
    Run("wait-active 2\nexpect-inactive VexlorPanel");
}

TEST_F(CatalogRoadTest, BannersKeepToTheirStripAndLeaveEveryOtherControlItsClicks) {
    Launch(Settings());
    Run("wait-active 2");
    // The first start saved the tables, so this offline one has a list to show beneath its banner.
    // The second banner is switched on by hand to have both on screen at once.
    Launch(Settings("off"));
    Run("wait-active 2\nexpect-active WorkWithoutInternet");
    engine().Find("NoInternetConnection", IncludeInactive::Yes)->SetActive(true);

    // On the list and on the details panel, every button outside the banners gets a click at its centre.
    const auto everyButtonAnswers = [this](const char* screen) {
        SCOPED_TRACE(screen);
        const auto laidOut = LaidOut();
        int buttons = 0;
        for (const LaidOutObject& entry : laidOut) {
            auto* button = entry.object->GetComponent<Button>();
            const std::string parent =
                entry.object->parent() != nullptr ? entry.object->parent()->name() : "";
            // The banners' own buttons are left out, known by their direct parent. All other
            // buttons in the layout are checked.
            if (button == nullptr || parent == "NoInternetConnection" || parent == "WorkWithoutInternet") {
                continue;
            }
            ++buttons;
            // ButtonAt gives the button that a click at this point would press. Anything lying
            // over the centre would make it another one, or none.
            EXPECT_EQ(ButtonAt(laidOut, Centre(entry)), button) << entry.object->name();
        }
        // Without this count the loop would also pass on a screen that shows no buttons at all.
        EXPECT_GE(buttons, 2);
    };
    everyButtonAnswers("list");
    Run("click 1\nexpect-active BackButton");
    everyButtonAnswers("details");

    // A click at Back's centre presses Back.
    const auto laidOut = LaidOut();
    const auto back = std::find_if(laidOut.begin(), laidOut.end(), [](const LaidOutObject& entry) {
        return entry.object->name() == "BackButton";
    });
    ASSERT_NE(back, laidOut.end());
    // The click goes by position through the canvas, not by the button's name, so a banner lying
    // over it would catch it.
    EXPECT_TRUE(ClickAt(*engine().Find("Canvas"), kScreen, Centre(*back)));
    Run("expect-inactive CategoryDetails\nexpect-active CategorySelectionPanel");

    // The banners go once the network is back.
    app->network().Force(true);
    // The banners go on a later frame, not within the Force call, so the engine is stepped until
    // both are gone, for at most 5 seconds.
    EXPECT_TRUE(runner->AdvanceUntil(
        [this] { return !Active("WorkWithoutInternet") && !Active("NoInternetConnection"); }, 5))
        << LogText();
}

TEST_F(CatalogRoadTest, TheRetryPanelClosesAndGoesWhenItsMarkerIsLost) {
    Launch(Settings());
    Run("wait-active 2");
    SceneObject* retry = engine().Find("RepeatDownload", IncludeInactive::Yes);
    retry->SetActive(true);
    Run("click RetryCloseButton\nexpect-inactive RepeatDownload");

    // The content root under a found target that is then lost.
    SceneObject& target = engine().CreateObject("FoundTarget");
    // With the content root beneath it, switching the target off also takes the content out of the
    // active scene, as the loss of a marker does.
    engine().Find("ARContent")->SetParent(&target);
    retry->SetActive(true);
    // The panel has to stay as long as the target is there; only then does its closing below show
    // that the loss was the cause.
    Run("frames 2\nexpect-active RepeatDownload");
    target.SetActive(false);
    Run("frames 2\nexpect-inactive RepeatDownload");
    // The panel was closed twice in this test, but the line appears once: the close button does
    // not write it.
    EXPECT_EQ(log().Count("Retry panel closed: its marker was lost"), 1);
}

}  // namespace
}  // namespace sheetlens
