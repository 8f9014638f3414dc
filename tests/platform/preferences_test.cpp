/*
 * Checks the preference stores and the platform that MakeDesktopPlatform builds, mostly through
 * what they leave on disk. The JSON tests share a fixture whose stores work on one path in a
 * temporary directory; opening another store on that path plays the next run of the app, so what
 * it sees went through the file. Error lines from those stores gather in one list, and the tests
 * check how many came as well as their text. The platform tests fill a data directory first, build
 * a platform from a recipe, then look at which files survived and which services are present.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/desktop_platform.h"
#include "platform/portable/preferences/json_preference_store.h"
#include "platform/sim/memory_preference_store.h"
#include "platform/storage_layout.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Binary mode keeps the bytes as given, NULs included. The stream is a temporary that closes at
// the end of the statement, so the content is in the file when this returns. A failed write goes
// unreported.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class JsonPreferenceStoreTest : public ::testing::Test {
  protected:
    // The handler captures the fixture, so stores opened at different times in a test add to the
    // same list. Clear it between phases when only the later lines matter.
    JsonPreferenceStore Open() {
        return JsonPreferenceStore(m_path, [this](std::string_view line) { errors.emplace_back(line); });
    }

    testing::TempDir m_dir;
    // Built from m_dir, so it has to stay declared after it.
    std::string m_path = m_dir / "preferences.json";
    std::vector<std::string> errors;
};

TEST_F(JsonPreferenceStoreTest, SavedEntriesReadBackInTheNextRun) {
    {
        JsonPreferenceStore store = Open();
        store.SetInt("version", 1);
        store.SetInt("7", 1);
        store.SetInt("version0", std::numeric_limits<int>::max());
        store.SetInt("version1", std::numeric_limits<int>::min());
        // Overwrites the minimum set just above: the later value for a key has to win, and -3 is
        // what the file must hold.
        store.SetInt("version1", -3);
        store.Save();
    }
    // The writing store went out of scope above, so these values can come only from the file.
    JsonPreferenceStore store = Open();

    EXPECT_TRUE(store.HasKey("version"));
    EXPECT_EQ(store.GetInt("7"), 1);
    EXPECT_EQ(store.GetInt("version0"), std::numeric_limits<int>::max());
    EXPECT_EQ(store.GetInt("version1"), -3);
    EXPECT_FALSE(store.HasKey("8"));
    EXPECT_EQ(store.GetInt("8"), 0);
    EXPECT_EQ(store.GetInt("8", 5), 5);
    EXPECT_THAT(errors, IsEmpty());
}

// A process killed in the middle of saving (between writing the new file and renaming it over the old
// one, or anywhere else) leaves a store that reads back as one of its saved states, never a torn one.
TEST_F(JsonPreferenceStoreTest, AKillDuringASaveLeavesTheLastSavedState) {
    {
        // Gives the file a sound state before the first child runs. A child killed before its own
        // first save then still leaves a file with a equal to b, both 0.
        JsonPreferenceStore store = Open();
        store.SetInt("a", 0);
        store.SetInt("b", 0);
        store.Save();
    }
    for (int round = 0; round < 20; ++round) {
        // The child never leaves its endless loop, so it cannot return into the test runner or run
        // the destructor that belongs to the parent's temporary directory.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves forever, each state with a == b, until killed.
            JsonPreferenceStore store(m_path, [](std::string_view) {});
            for (int i = 1;; ++i) {
                store.SetInt("a", i);
                store.SetInt("b", i);
                // Fifty more entries make each save longer, which gives the kill more chance to
                // land inside one.
                for (int pad = 0; pad < 50; ++pad) {
                    store.SetInt("pad" + std::to_string(pad), i);
                }
                store.Save();
            }
        }
        // Moves the kill later with each round, from 500 microseconds in round 0 to 500 + 700 * 19
        // = 13800 in round 19, so that it hits different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone. Without this the parent could read while the child
        // still writes, and the dead child would stay a zombie.
        waitpid(child, &status, 0);

        JsonPreferenceStore store = Open();
        EXPECT_THAT(errors, IsEmpty()) << "round " << round;
        EXPECT_TRUE(store.HasKey("a"));
        // The child sets both keys to the same number before each save, so unequal values would
        // mean a mix of two states. Which number it is depends on timing and is not checked.
        EXPECT_EQ(store.GetInt("a"), store.GetInt("b")) << "round " << round;
    }
}

TEST_F(JsonPreferenceStoreTest, OnlySavePersists) {
    // The store is a temporary, destroyed at the end of this statement. Its destructor must not
    // write the entry.
    Open().SetInt("version", 1);

    EXPECT_FALSE(std::filesystem::exists(m_path));
    EXPECT_FALSE(Open().HasKey("version"));
    EXPECT_THAT(errors, IsEmpty()) << "a missing file is a first start, not an error";
}

TEST_F(JsonPreferenceStoreTest, DeleteAllClearsNowAndOnDiskAtTheNextSave) {
    JsonPreferenceStore store = Open();
    store.SetInt("version", 1);
    store.Save();

    store.DeleteAll();
    EXPECT_FALSE(store.HasKey("version"));
    // A fresh store still finds the entry, because DeleteAll has changed memory and not yet the
    // file.
    EXPECT_TRUE(Open().HasKey("version"));

    store.Save();
    EXPECT_FALSE(Open().HasKey("version"));
    EXPECT_THAT(errors, IsEmpty());
}

TEST_F(JsonPreferenceStoreTest, DamagedFilesGiveOneErrorLineAndKeepOnlySoundEntries) {
    struct Case {
        std::string content;
        std::map<std::string, int> kept;
    };
    // The text with a NUL needs its explicit length of 4, or it would end at the NUL. The 100000
    // brackets would exhaust the stack of a parser that recurses without limit. The numbers sit at
    // the edges of int: 2147483647 is kept, 2147483648 is dropped and not wrapped or clamped.
    const Case cases[] = {
        {"", {}},
        {"not json", {}},
        {"{\"version\": 1", {}},
        {"[1, 2]", {}},
        {"42", {}},
        {"null", {}},
        {std::string("\xFF\xFE\0{", 4), {}},
        {std::string(100000, '['), {}},
        {"{\"a\": 1, \"b\": \"2\"}", {{"a", 1}}},
        {"{\"a\": 1.5, \"b\": true, \"c\": null, \"d\": [1], \"e\": {\"f\": 1}, \"g\": -4}", {{"g", -4}}},
        {"{\"big\": 2147483648, \"small\": -2147483649, \"max\": 2147483647}", {{"max", 2147483647}}},
        {"{\"huge\": 18446744073709551616}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        errors.clear();
        WriteFile(m_path, c.content);

        JsonPreferenceStore store = Open();
        // Exactly one line per opening, even where several entries are dropped, as in the case
        // that keeps only g.
        EXPECT_THAT(errors, ElementsAre(HasSubstr(m_path)));
        for (const char* key : {"a", "b", "g", "max", "big", "version"}) {
            EXPECT_EQ(store.HasKey(key), c.kept.contains(key)) << key;
        }
        for (const auto& [key, value] : c.kept) {
            EXPECT_EQ(store.GetInt(key), value) << key;
        }

        // The next save mends the file.
        store.Save();
        // Drops the line from the damaged opening, so that the check below sees only what the
        // reopening reports.
        errors.clear();
        Open();
        EXPECT_THAT(errors, IsEmpty());
    }
}

TEST_F(JsonPreferenceStoreTest, UnwritableFileGivesAnErrorLineNotACrash) {
    // A regular file where a directory is needed makes the path impossible for every user.
    // Permission bits would not stop a test run as root.
    WriteFile(m_dir / "blocker", "a file");
    JsonPreferenceStore store(m_dir / "blocker/preferences.json",
                              [this](std::string_view line) { errors.emplace_back(line); });
    store.SetInt("version", 1);
    store.Save();

    // One line for opening and saving together.
    EXPECT_THAT(errors, ElementsAre(HasSubstr("blocker/preferences.json")));
    EXPECT_EQ(store.GetInt("version"), 1) << "entries stay for the next attempt";
}

TEST_F(JsonPreferenceStoreTest, AFifoInPlaceOfTheFileIsAnErrorLineNotAWaitAndIsNotReplaced) {
    // Opening a FIFO for reading normally blocks until a writer comes, so a store that simply
    // opened the path would hang here. A save that renames a new file over the path would replace
    // the FIFO, which the last check rules out.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    JsonPreferenceStore store = Open();
    EXPECT_THAT(errors, ElementsAre(HasSubstr("a FIFO, not a regular file")));
    store.SetInt("version", 1);
    store.Save();
    EXPECT_EQ(errors.size(), 2U) << "the save is refused too";
    EXPECT_TRUE(std::filesystem::is_fifo(m_path));
}

TEST(MemoryPreferenceStoreTest, CountsSavesAndClears) {
    MemoryPreferenceStore store;
    store.SetInt("version", 1);
    store.Save();
    // Nothing changed since the first save, yet this one counts too.
    store.Save();

    EXPECT_EQ(store.SaveCount(), 2);
    EXPECT_EQ(store.GetInt("version"), 1);
    store.DeleteAll();
    EXPECT_THAT(store.Entries(), IsEmpty());
}

TEST(DesktopPlatformTest, KeepsItsFilesInTheDataDirectory) {
    testing::TempDir dir;
    PlatformRecipe settings;
    settings.dataDirectory = dir / "data";
    settings.network = NetworkMode::Off;
    settings.localeTag = "de-CH";
    Platform platform = MakeDesktopPlatform(settings).value();

    platform.preferences->SetInt("version", 1);
    platform.preferences->Save();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data/preferences.json"));
    EXPECT_EQ(platform.files->PersistentDataPath(), dir / "data");
    EXPECT_EQ(platform.files->ProjectDataPath(), dir / "data/project");
    EXPECT_FALSE(platform.network->IsReachable());
    // Swiss German writes a decimal point where German in Germany writes a comma, so this shows
    // that the region part of the tag counts.
    EXPECT_EQ(platform.locale->CurrentNumberFormat().decimalSeparator, ".");
    ASSERT_NE(platform.downloads, nullptr);
    ASSERT_NE(platform.codec, nullptr);
    ASSERT_NE(platform.clock, nullptr);
}

// A run killed while writing leaves temp files and names taken for files never filled: the next start
// removes them wherever the app writes, and nothing else.
TEST(DesktopPlatformTest, AStartRemovesWhatKilledWritesLeftBehind) {
    testing::TempDir dir;
    const std::string package = AssetPackageCacheName("https://example.com/rocket.zip", 1);
    // The two finished-looking recordings differ in content: the empty one is a name taken but
    // never filled and goes, the one with bytes stays.
    const struct {
        std::string name;
        std::string content;
        bool removed;
    } files[] = {
        {".markers.csv.part0123abcd", "a,b", true},
        {"Recording_2027-01-01_10-00-00.mp4", "", true},
        {"Recording_2027-01-01_10-00-00.mp4.part", "mdat", true},
        {"Recording_2027-01-01_11-00-00.mp4", "moov", false},
        {"asset-packages/." + package + ".part.part89abcdef", "PK", true},
        {"asset-packages/" + package + ".part", "PK", true},
        {"asset-packages/" + package, "PK", false},
        {"markers.csv", "a,b", false},
    };
    std::filesystem::create_directories(dir.path() / "data/asset-packages");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const auto& file : files) {
        std::ofstream(dir / ("data/" + file.name)) << file.content;
        // Set after the stream has closed, since writing would move the time forward again. Five
        // minutes back, the files look like an earlier run's and not like writes under way.
        std::filesystem::last_write_time(dir / ("data/" + file.name), old);
    }
    PlatformRecipe settings;
    settings.dataDirectory = dir / "data";
    settings.network = NetworkMode::Off;
    std::vector<std::string> errors;
    settings.onError = [&errors](std::string_view line) { errors.emplace_back(line); };
    Platform platform = MakeDesktopPlatform(settings).value();
    for (const auto& file : files) {
        EXPECT_EQ(std::filesystem::exists(dir / ("data/" + file.name)), !file.removed) << file.name;
    }
    EXPECT_THAT(errors, IsEmpty());
}

// The tools that build, rate and play targets get the chosen tracker with what they read of it, and
// nothing that touches the data directory or the network.
TEST(DesktopPlatformTest, ATrackingPlatformHoldsTheChosenTrackerAndLeavesTheDataDirectoryAlone) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    // Named like a leftover that an ordinary start removes in the test above, and as old, so its
    // survival shows that no cleaning ran.
    const std::string leftover = dir / "data/.markers.csv.part0123abcd";
    WriteFile(leftover, "a,b");
    std::filesystem::last_write_time(leftover,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Tracking;
    recipe.tracker = TrackerChoice::Camera;
    recipe.dataDirectory = dir / "data";
    recipe.tracking.fieldOfView = 47.5F;
    recipe.tracking.fieldOfViewSet = true;
    // The viewer would refuse to start on a database that is not there; tools have no cloud recognition.
    recipe.tracking.targetDatabase = dir / "no-database";
    Result<Platform> made = MakeDesktopPlatform(recipe);
    ASSERT_TRUE(made) << made.error();
    Platform& platform = *made;

    EXPECT_TRUE(std::filesystem::exists(leftover));
    EXPECT_EQ(platform.files, nullptr);
    EXPECT_EQ(platform.downloads, nullptr);
    EXPECT_EQ(platform.network, nullptr);
    EXPECT_EQ(platform.preferences, nullptr);
    EXPECT_EQ(platform.cloudRecognition, nullptr);
    ASSERT_NE(platform.codec, nullptr);
    ASSERT_NE(platform.clock, nullptr);
    ASSERT_NE(platform.tracking, nullptr);
    // The cast tells the two trackers apart: the camera choice gives a FrameTracker, the scripted
    // choice below does not.
    auto* tracker = dynamic_cast<FrameTracker*>(platform.tracker.get());
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->Lens().state, LensState::Set);
    EXPECT_FLOAT_EQ(tracker->Lens().horizontalFovDegrees, 47.5F);
    // Every byte is 128, an even grey without edges or corners to track, so the rating has to be
    // low.
    const Image plain{64, 64, PixelFormat::Rgba8, std::vector<std::uint8_t>(64 * 64 * 4, 128)};
    Result<TrackabilityRating> rating = platform.tracking->RateTrackability(plain);
    ASSERT_TRUE(rating) << rating.error();
    EXPECT_LT(rating->score, 10);

    // The scripted engine writes no target data and rates nothing: it says so instead of answering.
    recipe.tracker = TrackerChoice::Scripted;
    Result<Platform> scripted = MakeDesktopPlatform(recipe);
    ASSERT_TRUE(scripted) << scripted.error();
    EXPECT_EQ(dynamic_cast<FrameTracker*>(scripted->tracker.get()), nullptr);
    EXPECT_FALSE(scripted->tracking->RateTrackability(plain));
    EXPECT_FALSE(scripted->tracking->EncodeTarget(ImageTarget{}));
}

}  // namespace
}  // namespace sheetlens
