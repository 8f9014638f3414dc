/*
 * Checks at which point of a frame coroutine tasks resume, and when a task, the tasks nested in it
 * and the objects they hold are destroyed. Tests start coroutines on a Host component, advance
 * frames by hand and read a trace that the component's callbacks and the coroutine bodies both
 * append to. Coroutines receive the trace and counters by reference, so these must outlive the
 * task. A second fixture runs the same kind of task against simulated downloads, which progress as
 * the engine ticks.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

class Host final : public ComponentOf<Host> {
  public:
    // Must be set before the first frame, because Start and Update push through it without a
    // check.
    std::vector<std::string>* trace = nullptr;
    void Start() override { trace->push_back("start"); }
    void Update() override { trace->push_back("update"); }
};

// Counts live instances, so a test can see that a stopped task released what its frame held.
struct Guard {
    explicit Guard(int& live) : m_live(live) { ++m_live; }
    ~Guard() { --m_live; }
    // A copy would lower the count on destruction without having raised it, so copying is ruled
    // out.
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    int& m_live;
};

class FrameTaskTest : public testing::EngineTest {
  protected:
    FrameTaskTest() {
        host = &engine.CreateObject("host").AddComponent<Host>();
        host->trace = &trace;
    }
    Host* host;
    std::vector<std::string> trace;
};

// The name is taken by value, so it is stored in the coroutine frame and survives the wait; the
// trace is only referenced.
FrameTask Record(std::vector<std::string>& trace, std::string name) {
    trace.push_back(name + ":begin");
    co_await NextFrame();
    trace.push_back(name + ":next");
}

TEST_F(FrameTaskTest, StartingRunsAtOnceUpToTheFirstWait) {
    host->StartTask(Record(trace, "t"));
    // No "start" here: a task may run before its owner's own Start, which waits for the first
    // frame.
    EXPECT_EQ(trace, (std::vector<std::string>{"t:begin"}));
}

TEST_F(FrameTaskTest, OneFrameRunsStartsThenUpdatesThenTasksThenRenderThenEndOfFrame) {
    engine.SetRenderer([this](Engine&) { trace.push_back("render"); });
    // The trace is a parameter, not a capture. Parameters are copied into the coroutine frame,
    // whereas captures stay in the lambda object, which would then have to outlive the task.
    auto task = [](std::vector<std::string>& t) -> FrameTask {
        co_await NextFrame();
        t.push_back("task");
        co_await EndOfFrame();
        t.push_back("end-of-frame");
    };
    host->StartTask(task(trace));
    Step();
    EXPECT_EQ(trace, (std::vector<std::string>{"start", "update", "task", "render", "end-of-frame"}));
}

TEST_F(FrameTaskTest, WaitForSecondsResumesInTheFirstFrameAtOrPastTheSpan) {
    double resumedAt = -1;
    auto task = [](Engine& e, double& at) -> FrameTask {
        co_await WaitForSeconds(0.5);
        at = e.time().time;
    };
    host->StartTask(task(engine, resumedAt));
    // 29 frames reach about 0.483 seconds, short of the span, so the marker is still -1; the 30th
    // reaches 0.5.
    Step(29, 1.0 / 60);
    EXPECT_LT(resumedAt, 0);
    Step(1, 1.0 / 60);
    EXPECT_NEAR(resumedAt, 0.5, 1e-9);
}

TEST_F(FrameTaskTest, ALongFrameCrossesAWholeWaitAtOnce) {
    int steps = 0;
    auto task = [](int& n) -> FrameTask {
        co_await WaitForSeconds(10);
        ++n;
        co_await WaitForSeconds(0);  // zero still waits for the next frame
        ++n;
    };
    host->StartTask(task(steps));
    // The second wait begins inside the pass that ended the first, so the count stops at 1 here,
    // and the next frame completes it however short it is.
    Step(1, 10.0);
    EXPECT_EQ(steps, 1);
    Step(1, 0.001);
    EXPECT_EQ(steps, 2);
}

TEST_F(FrameTaskTest, WaitUntilIsCheckedAtOnceThenOncePerFrame) {
    bool flag = true;
    int passed = 0;
    auto task = [](bool& f, int& n) -> FrameTask {
        co_await WaitUntil([&f] { return f; });
        ++n;  // already true: no suspension
        f = false;
        co_await WaitUntil([&f] { return f; });
        ++n;
    };
    host->StartTask(task(flag, passed));
    EXPECT_EQ(passed, 1);
    Step(3);
    EXPECT_EQ(passed, 1);
    // Setting the flag resumes nothing by itself; the condition is evaluated again in the next
    // frame's pass.
    flag = true;
    Step();
    EXPECT_EQ(passed, 2);
}

// The guard lives in the coroutine frame across the wait. With Parent waiting on Child both frames
// are alive and the count is 2; it returns to 0 when both have ended or been destroyed.
FrameTask Child(std::vector<std::string>& trace, int& live) {
    Guard guard(live);
    trace.push_back("child:begin");
    co_await WaitForSeconds(1);
    trace.push_back("child:end");
}

FrameTask Parent(std::vector<std::string>& trace, int& live) {
    Guard guard(live);
    trace.push_back("parent:begin");
    co_await Child(trace, live);
    trace.push_back("parent:after-child");
}

TEST_F(FrameTaskTest, AwaitedTaskRunsAtOnceAndResumesItsCallerWhenItEnds) {
    int live = 0;
    auto handle = host->StartTask(Parent(trace, live));
    EXPECT_EQ(trace, (std::vector<std::string>{"parent:begin", "child:begin"}));
    EXPECT_EQ(live, 2);
    trace.clear();
    // The child's end and the parent's continuation fall in the same pass, so awaiting a task
    // costs no extra frame.
    Step(1, 1.0);
    EXPECT_EQ(trace, (std::vector<std::string>{"start", "update", "child:end", "parent:after-child"}));
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(handle.IsRunning());
}

TEST_F(FrameTaskTest, StoppingTheOwnersTasksDestroysNestedTasksAndWhatTheyHold) {
    int live = 0;
    auto handle = host->StartTask(Parent(trace, live));
    ASSERT_EQ(live, 2);
    host->StopAllTasks();
    // The frames are gone as soon as the call returns, without a step. The 2 second frame below
    // would have ended the child's wait, so it shows that nothing is still scheduled.
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(handle.IsRunning());
    Step(1, 2.0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "child:end"), 0);
}

TEST_F(FrameTaskTest, ATaskThatStopsItsOwnerRunsOnToItsNextWaitAndEndsThere) {
    auto task = [](Host& h, std::vector<std::string>& t) -> FrameTask {
        t.push_back("before-stop");
        // A coroutine can't be destroyed while it is executing, only while suspended. The stop
        // therefore takes effect at the next co_await, and the handle already reads as ended when
        // StartTask returns.
        h.StopAllTasks();
        t.push_back("after-stop");
        co_await NextFrame();
        t.push_back("never");
    };
    auto handle = host->StartTask(task(*host, trace));
    EXPECT_FALSE(handle.IsRunning());
    Step(2);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "after-stop"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "never"), 0);
}

TEST_F(FrameTaskTest, DeactivatingTheOwnerStopsItsTasksAndAnInactiveOwnerCannotStartOne) {
    int live = 0;
    host->StartTask(Parent(trace, live));
    host->gameObject().SetActive(false);
    EXPECT_EQ(live, 0);

    // Calling Record only creates the task; its body begins inside StartTask. A refused start thus
    // leaves no trace entry, just an ended handle and one log line.
    auto handle = host->StartTask(Record(trace, "late"));
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "late:begin"), 0);
    EXPECT_EQ(logged->CountContaining("couldn't be started"), 1);
}

TEST_F(FrameTaskTest, DisablingTheOwnerLeavesItsTasksRunning) {
    host->StartTask(Record(trace, "t"));
    // Disabling the component is not the same as deactivating its object, which stops the tasks.
    host->SetEnabled(false);
    Step();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "t:next"), 1);
}

TEST_F(FrameTaskTest, DestroyingTheOwnerStopsItsTasksAtTheEndOfTheFrame) {
    int live = 0;
    host->StartTask(Parent(trace, live));
    engine.Destroy(host->gameObject());
    // Destroy is deferred, so the tasks survive until the frame ends. That frame is far shorter
    // than the child's one second wait, so the later 0 comes from the destruction and not from the
    // task finishing.
    EXPECT_EQ(live, 2);
    Step();
    EXPECT_EQ(live, 0);
}

TEST_F(FrameTaskTest, WaitingOnAStartedTaskResumesWhenItEnds) {
    auto waiter = [](TaskHandle other, std::vector<std::string>& t) -> FrameTask {
        co_await other;
        t.push_back("other-ended");
    };
    // The temporary lambda is gone after this statement; the task can outlive it because it
    // captures nothing.
    auto slow = host->StartTask([]() -> FrameTask { co_await WaitForSeconds(1); }());
    host->StartTask(waiter(slow, trace));
    Step(1, 0.5);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "other-ended"), 0);
    Step(1, 0.5);  // the slow task ends in this pass; the waiter sees it in the next
    Step();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "other-ended"), 1);
}

TEST_F(FrameTaskTest, AnExceptionEndsTheTaskWithAnErrorLineAndReachesTheCallerTask) {
    auto thrower = []() -> FrameTask {
        co_await NextFrame();
        throw std::runtime_error("boom");
    };
    // This lambda does capture, which works because it is a named local that lives until the test
    // ends.
    auto caller = [&]() -> FrameTask {
        co_await thrower();
        trace.push_back("not reached");
    };
    auto handle = host->StartTask(caller());
    // The exception leaves the inner task, passes through the caller's co_await and ends the outer
    // task too. It is logged once and does not come out of Step.
    Step();
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_TRUE(trace.empty() || trace.back() != "not reached");
    EXPECT_EQ(logged->Count("Frame task ended by an exception: boom"), 1);
}

TEST_F(FrameTaskTest, TasksStartedDuringThePassFirstResumeInTheNextFrame) {
    auto spawner = [](Host& h, std::vector<std::string>& t) -> FrameTask {
        co_await NextFrame();
        h.StartTask(Record(t, "spawned"));
    };
    host->StartTask(spawner(*host, trace));
    // The spawned task runs to its first wait at once but is not resumed in the pass that created
    // it; otherwise a task could get through several waits in one frame.
    Step();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "spawned:begin"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "spawned:next"), 0);
    Step();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "spawned:next"), 1);
}

}  // namespace
}  // namespace sheetlens

namespace sheetlens {
namespace {

class DownloadTaskTest : public ::testing::Test {
  protected:
    DownloadTaskTest()
        : sim(MakeSimPlatform(dir.str())), downloads(sim.downloads), engine(std::move(sim.platform)) {
        host = &engine.CreateObject("host").AddComponent<Host>();
        host->trace = &trace;
    }
    // Waiting tasks refer to the trace, which is declared after the engine and so destroyed before
    // it. Unloading here ends them while it still exists.
    void TearDown() override { engine.UnloadScene(); }

    testing::TempDir dir;
    SimPlatform sim;
    SimDownloadService* downloads;
    Engine engine;
    Host* host;
    std::vector<std::string> trace;
};

FrameTask Fetch(Engine& engine, std::vector<std::string>& trace) {
    // The task's frame owns the download, so destroying a waiting task also destroys its download.
    std::unique_ptr<Download> download = engine.platform().downloads->Start("https://host/big.bin");
    co_await WaitForDownload(*download);
    trace.push_back(download->Succeeded() ? "fetched" : "failed");
}

TEST_F(DownloadTaskTest, ATaskResumesWhenItsDownloadIsDone) {
    SimResponse response = SimResponse::Text("payload");
    response.pumpsUntilDone = 3;
    downloads->Script("https://host/big.bin", response);
    host->StartTask(Fetch(engine, trace));
    engine.Tick(0.1);
    engine.Tick(0.1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "fetched"), 0);
    engine.Tick(0.1);  // the third pump ends it; the task pass of the same frame sees it
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "fetched"), 1);
}

TEST_F(DownloadTaskTest, StoppingTheOwnerMidDownloadAbortsAndReleasesTheDownload) {
    SimResponse response = SimResponse::Text("payload");
    // Far more pumps than the test ticks, so the download is certainly still running when the
    // owner stops.
    response.pumpsUntilDone = 100;
    downloads->Script("https://host/big.bin", response);
    auto nested = [](Engine& e, std::vector<std::string>& t) -> FrameTask { co_await Fetch(e, t); };
    host->StartTask(nested(engine, trace));
    engine.Tick(0.1);
    ASSERT_EQ(downloads->RunningCount(), 1U);

    // The stop has to reach through the outer task to the inner frame that owns the download. It
    // is released within the call, before another tick, and recorded as abandoned.
    host->StopAllTasks();
    EXPECT_EQ(downloads->RunningCount(), 0U);
    EXPECT_EQ(downloads->AbandonedUrls(), std::vector<std::string>{"https://host/big.bin"});
    engine.Tick(0.1);
    EXPECT_TRUE(trace.empty() || trace.back() != "fetched");
}

}  // namespace
}  // namespace sheetlens
