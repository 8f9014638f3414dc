// Loading a scene in the background of the frames: progress from the load's work, the held and
// allowed activation, a name that is not registered, and what the old scene leaves behind.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_download_service.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

// Notes its hooks in a trace shared by the test.
class Probe final : public ComponentOf<Probe> {
  public:
    Probe(std::string tag, std::vector<std::string>* trace) : tag(std::move(tag)), trace(trace) {}
    std::string tag;
    std::vector<std::string>* trace;

    void Awake() override { trace->push_back(tag + ":awake"); }
    void Start() override { trace->push_back(tag + ":start"); }
    void OnDestroy() override { trace->push_back(tag + ":destroy"); }
};

// Waits on a download that never ends, as a component of a scene that is left would.
class Fetcher final : public ComponentOf<Fetcher> {
  public:
    void Start() override { StartTask(Fetch()); }
    FrameTask Fetch() {
        auto download = platform().downloads->Start("http://example.test/slow");
        // The handle is a local, so it sits in the coroutine's frame for as long as the wait is
        // suspended and goes when the task is ended.
        co_await WaitForDownload(*download);
    }
};

// Gives the base fixture a platform whose download service is the simulated one, which the cast of
// the `downloads` field relies on.
Platform WithDownloads() {
    Platform platform;
    platform.downloads = std::make_unique<SimDownloadService>();
    return platform;
}

class SceneLoadTest : public testing::EngineTest {
  protected:
    SceneLoadTest() : EngineTest(WithDownloads()) {
        SimResponse slow = SimResponse::Text("");
        // Has to outlast every frame a test steps: once the download ended, the tests that count
        // one running task or download would fail.
        slow.pumpsUntilDone = 1'000'000;
        downloads->Script("http://example.test/slow", slow);
        engine.RegisterScene("old", [this](Engine& e) {
            e.CreateObject("fetcher").AddComponent<Fetcher>();
            e.CreateObject("old").AddComponent<Probe>("old", &trace);
        });
        // Its one step takes three slices, reporting a third of its work each.
        engine.RegisterScene("new",
                             [this](Engine& e) { e.CreateObject("new").AddComponent<Probe>("new", &trace); },
                             {[this](Engine&, const SceneLoad& load) {
                                 stagedSeen = load.stagedRoots().size();
                                 // Returns the fraction done: 1/3, 2/3, then 1, which ends the
                                 // step. The count is not reset, so each test can load "new" only
                                 // once; a second load would begin at 4/3.
                                 return static_cast<float>(++slices) / 3;
                             }});
        // The step lets Fetcher::Start begin its download, so each test starts with one task and
        // one download running. Clearing afterwards drops the old probe's awake and start lines.
        engine.LoadScene("old");
        Step();
        trace.clear();
    }

    // Initialised before the constructor body runs, from the engine the base class has already
    // built, so the body can script responses on it.
    SimDownloadService* downloads = static_cast<SimDownloadService*>(engine.platform().downloads.get());
    std::vector<std::string> trace;
    int slices = 0;
    std::size_t stagedSeen = 0;
};

TEST_F(SceneLoadTest, ProgressFollowsTheWorkAndTheSceneChangesAtTheEndOfTheFrameThatReportsDone) {
    const auto load = engine.LoadSceneAsync("new");
    // Three units of work: the build, the step (in three slices), the activation.
    const std::vector<float> expected{1.0F / 3, 4.0F / 9, 5.0F / 9, 2.0F / 3, 1.0F};
    for (std::size_t frame = 0; frame < expected.size(); ++frame) {
        Step();
        EXPECT_FLOAT_EQ(load->progress(), expected[frame]) << "frame " << frame;
        EXPECT_EQ(load->isDone(), frame + 1 == expected.size()) << "frame " << frame;
        if (frame + 1 < expected.size()) {
            EXPECT_EQ(engine.sceneName(), "old");
            EXPECT_NE(engine.Find("old"), nullptr);
            EXPECT_EQ(engine.Find("new"), nullptr) << "staged objects are not in the running scene";
        }
    }
    EXPECT_EQ(stagedSeen, 1U) << "the step sees the staged objects";
    EXPECT_EQ(engine.sceneName(), "new");
    EXPECT_EQ(engine.Find("old"), nullptr);
    // Nothing of the new scene woke while it was staged.
    EXPECT_EQ(trace, (std::vector<std::string>{"old:destroy", "new:awake"}));
    // Start waits for the first frame after the activation.
    Step();
    EXPECT_EQ(trace.back(), "new:start");
}

TEST_F(SceneLoadTest, AHeldActivationStopsShortOfOneUntilAllowed) {
    const auto load = engine.LoadSceneAsync("new");
    load->allowSceneActivation = false;
    Step(20);
    // Build and step are done, two of three units; twenty frames are far more than the five a free
    // load takes.
    EXPECT_FLOAT_EQ(load->progress(), 2.0F / 3);
    EXPECT_FALSE(load->isDone());
    EXPECT_EQ(engine.sceneName(), "old");
    load->allowSceneActivation = true;
    Step();
    EXPECT_TRUE(load->isDone());
    EXPECT_FLOAT_EQ(load->progress(), 1.0F);
    EXPECT_EQ(engine.sceneName(), "new");
}

TEST_F(SceneLoadTest, AnUnknownNameFailsAtOnceWithItsErrorLineAndTheSceneGoesOn) {
    const auto load = engine.LoadSceneAsync("nowhere");
    EXPECT_TRUE(load->isDone());
    EXPECT_TRUE(load->failed());
    // Done but with no progress: a caller that loops until isDone() still ends, and has to ask
    // failed() to tell this from success.
    EXPECT_EQ(load->progress(), 0.0F);
    EXPECT_TRUE(logged->Contains("Scene 'nowhere' couldn't be loaded because it is not registered"));
    EXPECT_TRUE(engine.pendingSceneLoads().empty());
    Step(3);
    EXPECT_EQ(engine.sceneName(), "old");
    EXPECT_EQ(engine.tasks().RunningCount(), 1U) << "the old scene's download task still runs";
}

TEST_F(SceneLoadTest, SwitchingEndsTheOldScenesFrameTasksAndDownloads) {
    ASSERT_EQ(downloads->RunningCount(), 1U);
    ASSERT_EQ(engine.tasks().RunningCount(), 1U);
    const auto load = engine.LoadSceneAsync("new");
    while (!load->isDone()) {
        Step();
    }
    EXPECT_EQ(engine.tasks().RunningCount(), 0U);
    EXPECT_EQ(downloads->RunningCount(), 0U);
    // The service lists the download as dropped before its end, which shows that it was let go and
    // did not finish.
    EXPECT_EQ(downloads->AbandonedUrls(), (std::vector<std::string>{"http://example.test/slow"}));
}

TEST_F(SceneLoadTest, LoadsRunOneAfterAnotherInTheOrderAsked) {
    const auto first = engine.LoadSceneAsync("new");
    const auto second = engine.LoadSceneAsync("old");
    while (!first->isDone()) {
        Step();
    }
    EXPECT_EQ(second->progress(), 0.0F) << "the second waits for the first";
    EXPECT_EQ(engine.sceneName(), "new");
    while (!second->isDone()) {
        Step();
    }
    // "old" is built anew here; the one the fixture loaded went when "new" took over.
    EXPECT_EQ(engine.sceneName(), "old");
}

}  // namespace
}  // namespace sheetlens
