// `sheetlens run --headless`: a script that clicks through the catalog road, and the log file it leaves.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sample_server.h"
#include "session.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Drives RunHeadless in-process against a local sample server and judges each run by what it
// leaves behind. SetUp starts the server and writes a settings file pointing at it, with a data
// directory inside the test's own temporary directory. Run then stores a script beside it and
// returns the exit code, and the tests read the error text, the log file or the downloaded files.
// A script that completes is expected to give 0, one stopped by a failing step 1.
class HeadlessRunTest : public ::testing::Test {
  protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use `server`
    // without a null check.
    void SetUp() override {
        const char* samplesVariable = std::getenv("SHEETLENS_SAMPLES");
        ASSERT_NE(samplesVariable, nullptr);
        const std::filesystem::path samples = samplesVariable;
        Result<std::unique_ptr<SampleServer>> started = SampleServer::Start(samples);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before RunHeadless opens it.
        std::ofstream(dir / "settings.json") << server->Settings(dir / "data").dump();
    }

    int Run(const std::string& script) {
        std::ofstream(dir / "road.script") << script;
        return RunHeadless({"--headless", "--settings", dir / "settings.json", "--script",
                            dir / "road.script", "--log", dir / "run.log"},
                           out, err);
    }
    // Splits at line feeds only, so a carriage return in the text stays in its line, where the
    // road test can find it.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(testing::ReadFileText(dir.path() / "run.log"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Members are destroyed in reverse order, so `server` goes before the directory its settings
    // refer to.
    testing::TempDir dir;
    std::unique_ptr<SampleServer> server;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(HeadlessRunTest, AScriptThroughTheRoadLeavesTheLogLinesInTheirOrder) {
    ASSERT_EQ(Run(R"(# the catalog road, as a user clicks through it
wait-active 2
frames 2
expect-inactive VexlorPanel
click 1
expect-active DownloadPanel
click DownloadButton
wait-active StartPanel
expect-log Trackers download completed.
)"),
              1)
        << "the last row belongs to the other category, so this line never comes";
    EXPECT_NE(err.str().find("line 9: expect-log Trackers download completed."), std::string::npos)
        << err.str();

    // Every entry is "I " or "E " and its text; the quoted lines of the road appear in this order.
    const std::vector<std::string> expected = {
        "I Start Marker Sheets Request",
        "I Markers Amount: 6",
        "I Start Marker Sheets Request",
        "I Categories Amount: 2",
        "I Start Generating Categories",
        "I GetSpreadsheetData.categories.Length: 2",
        "I Cat: 0",
        "I Cat: 1",
        "I Open Category Details: 1",
        "I 3 : 1",
        "I Download Trackers",
        "I Markers were downloaded previously or will be downloaded.",
        "I <color=green>STARTED TRACKER DOWNLOAD (PreloadContent)</color>",
        "I Tracker Amount: 6",
    };
    const std::vector<std::string> lines = LogLines();
    // Matches a subsequence: other entries may come between, but each log line advances `next` at
    // most once, so the repeated "Start Marker Sheets Request" needs two separate lines.
    std::size_t next = 0;
    for (const std::string& line : lines) {
        ASSERT_TRUE(line.starts_with("I ") || line.starts_with("E ")) << line;
        ASSERT_EQ(line.find('\r'), std::string::npos);
        if (next < expected.size() && line == expected[next]) {
            ++next;
        }
    }
    // On a failure `next` is the index of the first entry not reached; 4, for example, names "I
    // Start Generating Categories".
    EXPECT_EQ(next, expected.size()) << "missing from the log in order: "
                                     << expected[std::min(next, expected.size() - 1)];
    // The table text arrives with line feeds; its log entry stays on one line.
    bool escapedResult = false;
    for (const std::string& line : lines) {
        // Looks for a backslash followed by the letter n, two characters, not a real line feed.
        escapedResult =
            escapedResult || (line.starts_with("I Result: ") && line.find("\\n") != std::string::npos);
    }
    EXPECT_TRUE(escapedResult);
}

TEST_F(HeadlessRunTest, ARecognisedMarkerShowsItsRowsPictureAndLosingItUnloads) {
    ASSERT_EQ(Run(R"(wait-active 2
click 1
click DownloadButton
wait-active StartPanel
click StartButton
tracker found astronaut.jpg
expect-log [Orbitag] OnFound targtet name: astronaut.jpg
expect-log <color=red>TRACKER RECOGNIZED:</color>astronaut
expect-log STARTED parseSpreadsheetMetadata
expect-log SET PARENT (AR CONTENT)
wait-log DOWNLOADED: http://
expect-active ImagePlane
tracker tracking astronaut.jpg
tracker lost astronaut.jpg
expect-log [Orbitag] OnLost targtet name: astronaut.jpg
expect-inactive ImagePlane
)"),
              0)
        << err.str();
    // The picture stays in the data directory after the marker is lost and its plane is inactive.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "earth.png"));
}

TEST_F(HeadlessRunTest, DispatchStepsShowThePictureModelVideoAndSoundOfTheSampleCatalog) {
    const std::string content = server->baseUrl() + "/content";
    // The raw strings are joined around `content` so that the JSON holds the running server's
    // address; no line break falls inside it, so dispatch-json stays one script line.
    ASSERT_EQ(Run(R"(wait-active 2
click 1
click DownloadButton
wait-active StartPanel
dispatch-row astronaut.jpg
wait-log DOWNLOADED: http://
expect-texture ImagePlane
dispatch-row rocket
wait-active Body
expect-active Nose
expect-inactive ImagePlane
dispatch-row moon.png
wait-log LoadVideo: file://
seconds 1
expect-texture VideoPlane
expect-no-log The video cannot be played
dispatch-json {"video": {"url": ")" +
                  content + R"(/video/reef.mp4", "material": "VideoAlpha", "scale": 0.5}, )" +
                  R"("audio": {"url": ")" + content + R"(/audio/whale_song.mp3", "volume": 0.5}})" + R"(
wait-log Calculate Result:
wait-log Audio Downloaded from Server.  Playing: whale_song.mp3
expect-texture VideoPlane
expect-no-log Audio could not be
)"),
              0)
        << err.str();
    const std::filesystem::path data = dir.path() / "data";
    EXPECT_TRUE(std::filesystem::exists(data / "landing.mp4"));
    EXPECT_TRUE(std::filesystem::exists(data / "reef.mp4"));
    // Counts direct entries only, without descending; a missing directory would throw instead of
    // giving 0.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "asset-packages"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(HeadlessRunTest, TrackerFoundWaitsForItsTargetToLoadAndFailsOnlyWhenItNeverDoes) {
    ASSERT_EQ(Run(R"(wait-active 2
click 1
click DownloadButton
wait-active StartPanel
click StartButton
tracker found rocket.jpg
expect-log [Orbitag] OnFound targtet name: rocket.jpg
tracker found shipwreck.png
)"),
              1);
    EXPECT_NE(
        err.str().find("line 8: tracker found shipwreck.png: no loaded target is named 'shipwreck.png'"),
        std::string::npos)
        << err.str();
}

TEST_F(HeadlessRunTest, ClickingAnInactiveButtonFailsTheRunWithItsLine) {
    EXPECT_EQ(Run("frames 1\nclick StartButton\n"), 1);
    EXPECT_NE(err.str().find("line 2: click StartButton"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace sheetlens
