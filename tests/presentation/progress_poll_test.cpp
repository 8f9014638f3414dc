/*
 * Checks the timing of the coroutines that poll a progress value and pass it on to a progress bar.
 * Small wrapper tasks await PollProgress or ShowContentProgress and then store the engine time in
 * endedAt, so a test sees both the reports and the moment of ending. The tasks advance as the test
 * steps frames, which makes the times repeatable.
 */
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content_cache/manage_loaders.h"
#include "engine/ui.h"
#include "platform/downloads.h"
#include "presentation/progress_poll.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

constexpr double kFrame = 1.0 / 60;

// Has no behaviour of its own; it is the component on which the tests start their tasks.
class Owner final : public ComponentOf<Owner> {};

// A download whose progress and end the test sets.
class SteppedDownload final : public Download {
  public:
    // Progress and end are separate, so a test can hold a download at full progress while it is
    // not yet done.
    float progress = 0;
    bool done = false;

    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return done; }
    float Progress() const override { return progress; }
    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return 0; }
    std::span<const std::uint8_t> Body() const override { return {}; }

  private:
    std::string m_url = "https://example.test/song.mp3";
    std::string m_error;
};

struct Report {
    double at;
    float value;
};

class ProgressPollTest : public testing::EngineTest {
  protected:
    Owner& owner = engine.CreateObject("owner").AddComponent<Owner>();
    std::vector<Report> reports;
    // Negative means not ended. Zero would not do, because a task may rightly end at time 0.
    double endedAt = -1;
};

// Progress that grows with frame time, full at 0.5 s.
FrameTask PollTimedProgress(Engine& engine, std::vector<Report>& reports, double& endedAt) {
    const auto progress = [&engine] { return std::min(1.0F, static_cast<float>(engine.time().time * 2)); };
    // Stores the engine time with the value, so the gaps between reports can be measured.
    co_await PollProgress(progress, [&](float value) { reports.push_back({engine.time().time, value}); });
    endedAt = engine.time().time;
}

FrameTask PollFull(Engine& engine, std::vector<Report>& reports, double& endedAt) {
    co_await PollProgress([] { return 1.0F; }, [&](float value) { reports.push_back({0, value}); });
    endedAt = engine.time().time;
}

// The loaders pointer is taken by reference, so the task sees a change the test makes while it is
// suspended. The referenced objects must outlive the task.
FrameTask FollowDownload(const Download& download, manageLoaders* const& loaders, Engine& engine,
                         double& endedAt) {
    co_await ShowContentProgress(download, loaders);
    endedAt = engine.time().time;
}

TEST_F(ProgressPollTest, ReportsAtOnceThenEveryTenthOfASecondAndEndsInTheFrameItReadsOne) {
    owner.StartTask(PollTimedProgress(engine, reports, endedAt));
    ASSERT_EQ(reports.size(), 1U);  // the first report comes before the first wait
    StepFor(1.0, kFrame);

    ASSERT_EQ(reports.size(), 5U);  // at 0, 0.1, 0.2, 0.3 and 0.4 s; 1 is never reported
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_LT(reports[i].value, 1.0F) << "report " << i;
        EXPECT_FLOAT_EQ(reports[i].value, static_cast<float>(reports[i].at * 2)) << "report " << i;
        if (i > 0) {
            const double gap = reports[i].at - reports[i - 1].at;
            // A wait can end only on a frame, so a gap may exceed the interval by up to one frame.
            // The 1e-9 absorbs rounding in the summed times.
            EXPECT_GE(gap, kProgressPollSeconds - 1e-9) << "report " << i;
            EXPECT_LE(gap, kProgressPollSeconds + kFrame + 1e-9) << "report " << i;
        }
    }
    // The reading that finds 1 comes one interval after the last report and ends the task without
    // a report.
    EXPECT_GE(endedAt, reports.back().at + kProgressPollSeconds - 1e-9);
    EXPECT_LE(endedAt, reports.back().at + kProgressPollSeconds + kFrame + 1e-9);
}

TEST_F(ProgressPollTest, ProgressAlreadyFullEndsAtOnceWithoutAReport) {
    owner.StartTask(PollFull(engine, reports, endedAt));
    EXPECT_TRUE(reports.empty());
    // No frame has been stepped, so the task ran to its end inside StartTask.
    EXPECT_DOUBLE_EQ(endedAt, 0);
}

TEST_F(ProgressPollTest, ContentBarFollowsTheDownloadThroughTheLoadersOfTheMomentAndWaitsForItsEnd) {
    auto& loaders = engine.CreateObject("manageLoaders").AddComponent<manageLoaders>();
    loaders.ContentSlider = &engine.CreateObject("ContentSlider").AddComponent<ProgressBar>();
    SteppedDownload download;
    download.progress = 0.25F;
    manageLoaders* current = nullptr;  // none yet: the first report goes nowhere
    owner.StartTask(FollowDownload(download, current, engine, endedAt));
    EXPECT_FLOAT_EQ(loaders.ContentSlider->value(), 0.0F);

    current = &loaders;
    download.progress = 0.5F;
    // One interval plus one frame is sure to contain the next poll.
    StepFor(kProgressPollSeconds + kFrame, kFrame);
    EXPECT_FLOAT_EQ(loaders.ContentSlider->value(), 0.5F);

    // Full but still writing: the task waits for the download's end, not for its progress.
    download.progress = 1.0F;
    StepFor(0.5, kFrame);
    // Still -1, half a second after progress became full.
    EXPECT_LT(endedAt, 0);
    download.done = true;
    // A single frame is enough to notice the end.
    Step(1, kFrame);
    EXPECT_GT(endedAt, 0);
}

}  // namespace
}  // namespace sheetlens
