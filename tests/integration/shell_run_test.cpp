// The app's shell on the desktop platform: the start in the loading scene, the decor scene and the way
// back, the decor's repeatable swarm, and the preference reset that only runs on purpose.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands.h"
#include "decor/airplane.h"
#include "decor/fly_manager.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "shell/delete_cache.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Plays scripts of text steps against a whole app session, then checks scenes, log lines, object
// positions and stored preferences. Launch builds the session from JSON settings, and Play parses
// a script and runs it on that session's engine and log. The fixture starts a sample server before
// every test; two tests take their settings from it, while the swarm test turns the network off
// and varies the seed. Sessions meet through the data directory their settings name, which is how
// the reset test sees in one session what an earlier one stored.
class ShellRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* samples = std::getenv("SHEETLENS_SAMPLES");
        ASSERT_NE(samples, nullptr);
        Result<std::unique_ptr<SampleServer>> started = SampleServer::Start(samples);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
    }
    std::unique_ptr<Session> Launch(nlohmann::json settings) {
        auto created = Session::Create(settings);
        // EXPECT, because ASSERT needs a function that returns void. A failed launch gives null,
        // so the callers check for it.
        EXPECT_TRUE(created.ok()) << created.error();
        return created ? std::move(created).value() : nullptr;
    }
    static Status Play(Session& app, std::string_view script) {
        ScriptRunner runner(app.engine(), app.logged());
        // Frames wait a little wall-clock time, so that the local transfers keep up with them.
        runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
        auto steps = ParseScript(script);
        // A script that does not parse becomes an error status before any step has run.
        return steps ? runner.Run(*steps) : Status{Error{steps.error()}};
    }

    testing::TempDir dir;
    std::unique_ptr<SampleServer> server;
};

TEST_F(ShellRunTest, ARunStartsLoadingReachesTheListOpensTheDecorAndComesBack) {
    auto app = Launch(server->Settings(dir / "data"));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->engine().FindObjectOfType<DeleteCache>(IncludeInactive::Yes), nullptr);
    const Status road = Play(*app, R"(expect-scene Loading
wait-scene DAVuvad
wait-active 2
click DecorButton
expect-log SceneLoading
wait-scene Decor
expect-active MainBody
seconds 8
expect-inactive MainBody
click DecorBackButton
wait-scene DAVuvad
wait-active 2
)");
    ASSERT_TRUE(road.ok()) << road.error();
    EXPECT_EQ(app->engine().FindObjectOfType<DeleteCache>(IncludeInactive::Yes), nullptr)
        << "no scene that runs at every start empties the preferences";
    EXPECT_EQ(FlyManager::Manager, nullptr) << "the decor's manager went with its scene";
    // The road enters the main scene at the start and again from the decor, so four lines are two
    // per entry.
    EXPECT_EQ(app->logged()->Count("Start Marker Sheets Request"), 4) << "the main scene started twice";
}

TEST_F(ShellRunTest, ASeedMakesTheDecorsSwarmRepeatExactly) {
    // Runs one fresh session per call and returns positions by value, so they outlive it.
    const auto swarm = [this](int seed) {
        nlohmann::json settings = {{"app",
                                    {{"dataDirectory", dir.str() + "/seed" + std::to_string(seed)},
                                     {"network", "off"},
                                     {"randomSeed", seed}}},
                                   {"FlyManager", {{"CountAirplanes", 5}, {"StartTimeFly", 1}}}};
        auto app = Launch(settings);
        std::vector<glm::vec3> positions;
        if (app == nullptr) {
            return positions;
        }
        const Status played =
            Play(*app, "wait-scene DAVuvad\nclick DecorButton\nwait-scene Decor\nseconds 8");
        EXPECT_TRUE(played.ok()) << played.error();
        for (const Airplane* airplane : app->engine().FindObjectsOfType<Airplane>()) {
            positions.push_back(airplane->transform().position());
        }
        return positions;
    };
    const auto first = swarm(7);
    // Without this size check two failed runs would both be empty and compare as equal.
    ASSERT_EQ(first.size(), 5U);
    // Compares element by element, so the order of the airplanes has to repeat as well as their
    // exact coordinates.
    EXPECT_EQ(swarm(7), first);
    EXPECT_NE(swarm(8), first);
}

TEST_F(ShellRunTest, ResetEmptiesThePreferencesOnPurpose) {
    const nlohmann::json settings = server->Settings(dir / "data");
    std::ofstream(dir / "settings.json") << settings.dump();
    {
        // The block ends this session before the reset command opens the same data directory.
        auto app = Launch(settings);
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(Play(*app, "wait-scene DAVuvad\nwait-active 2").ok());
        // Proves there is something to delete; otherwise the last check on this key could pass
        // with a reset that did nothing.
        ASSERT_TRUE(app->engine().platform().preferences->HasKey("version"));
    }
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunCommandLine({"reset", "--settings", dir / "settings.json"}, out, err), kExitOk) << err.str();
    // The log's line, without its colour mark-up: the output is no terminal.
    EXPECT_NE(out.str().find(" CACHE DELETED \n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find('<'), std::string::npos) << out.str();
    // No script is played on this session, because a run to the main scene leaves the key stored,
    // as the first one showed.
    auto app = Launch(settings);
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->engine().platform().preferences->HasKey("version"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "markers.csv")) << "files are not deleted";
}

}  // namespace
}  // namespace sheetlens
