// The tracking components take the platform camera's frame themselves: each engine frame both the
// tracker and cloud recognition see the same one camera frame, whichever sits first in the scene, and
// the recognition's problems reach the debug log.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_camera_source.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"
#include "tracking/cloud_recognition_behaviour.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {
namespace {

// (engine frame, camera frame index) as a frame was handed over.
using Delivery = std::pair<std::int64_t, std::int64_t>;

class FrameRecordingTracker final : public ImageTracker {
  public:
    explicit FrameRecordingTracker(const Engine* const& engine) : m_engine(engine) {}
    void SetFrame(const CameraFrame& frame) override {
        frames.emplace_back(m_engine->time().frameCount, frame.index);
    }
    std::vector<Delivery> frames;
    int detections = 0;

  protected:
    bool AddTarget(const ImageTarget&) override { return true; }
    bool RemoveTarget(const ImageTarget&) override { return true; }
    std::vector<TrackedTarget> DetectTargets() override {
        ++detections;
        return {};
    }

  private:
    const Engine* const& m_engine;
};

class FrameRecordingRecognition final : public CloudRecognition {
  public:
    FrameRecordingRecognition(ImageTracker& tracker, const Engine* const& engine)
        : m_tracker(tracker), m_engine(engine) {}
    void SetFrame(const CameraFrame& frame) override {
        frames.emplace_back(m_engine->time().frameCount, frame.index);
        if (frame.index == 1) {
            m_errors.push_back("target database db: picture b.png could not be read");
        }
    }
    std::vector<std::string> TakeErrors() override { return std::exchange(m_errors, {}); }
    std::vector<ImageTarget> TakeRecognised() override { return {}; }
    ImageTracker& Tracker() override { return m_tracker; }
    std::vector<Delivery> frames;

  private:
    ImageTracker& m_tracker;
    const Engine* const& m_engine;
    std::vector<std::string> m_errors;
};

TEST(CameraDelivery, BothTrackingComponentsSeeTheSameFrameInEitherSceneOrder) {
    for (const bool trackerFirst : {false, true}) {
        SCOPED_TRACE(trackerFirst ? "tracker first" : "recognition first");
        testing::TempDir dir;
        SimPlatform sim = MakeSimPlatform(dir.str());
        const Engine* engineView = nullptr;
        auto tracker = std::make_unique<FrameRecordingTracker>(engineView);
        auto recognition = std::make_unique<FrameRecordingRecognition>(*tracker, engineView);
        FrameRecordingTracker& seenByTracker = *tracker;
        FrameRecordingRecognition& seenByRecognition = *recognition;
        sim.platform.cloudRecognition = std::move(recognition);
        sim.platform.tracker = std::move(tracker);
        auto source = std::make_unique<SimCameraSource>(3);
        SimCameraSource& pulled = *source;
        sim.camera->Use(std::move(source));
        Engine engine(std::move(sim.platform));
        engineView = &engine;
        auto logged = std::make_shared<MemoryLogSink>();
        engine.log().AddSink(logged);
        {
            Engine::SceneBuildScope build(engine);
            const auto addTracker = [&] {
                engine.CreateObject("ImageTracker").AddComponent<ImageTrackerBehaviour>().tracker =
                    &seenByTracker;
            };
            if (trackerFirst) {
                addTracker();
            }
            engine.CreateObject("CloudRecognition").AddComponent<CloudRecognitionBehaviour>();
            if (!trackerFirst) {
                addTracker();
            }
        }
        for (int i = 0; i < 5; ++i) {
            engine.Tick(1.0 / 60);
        }

        const std::vector<Delivery> expected = {{1, 0}, {2, 1}, {3, 2}};
        // Once the source has ended the tracker gets one empty frame, which loses what it tracked.
        const std::vector<Delivery> expectedByTracker = {{1, 0}, {2, 1}, {3, 2}, {4, 0}};
        EXPECT_EQ(seenByTracker.frames, expectedByTracker);
        EXPECT_EQ(seenByRecognition.frames, expected);
        // The source is read once a frame until it ends, then no more; the tracker runs on regardless.
        EXPECT_EQ(pulled.pulls(), 4);
        EXPECT_TRUE(engine.platform().camera->Ended());
        EXPECT_EQ(seenByTracker.detections, 5);
        EXPECT_EQ(logged->CountContaining("target database db: picture b.png could not be read"), 1);
        for (const LogLine& line : logged->Lines()) {
            EXPECT_EQ(line.level, LogLevel::Error) << line.text;
        }
        engine.UnloadScene();
    }
}

}  // namespace
}  // namespace sheetlens
