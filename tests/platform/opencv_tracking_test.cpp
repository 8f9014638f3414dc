// The OpenCV image-tracking engine on frames composited here: a marker picture warped into a background at
// a known pose, so that every frame comes with the truth. Also target data files, the trackability rating,
// the pose filter and geometry, and the `target` command.
//
// Sections: fixtures, the tracker through its listener walk, poses, targets and target data, rating,
// filter and geometry, the command.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/portable/tracking/descriptor_index.h"
#include "platform/portable/tracking/one_euro_filter.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"
#include "platform/portable/tracking/pose_from_corners.h"
#include "platform/portable/tracking/target_features.h"
#include "platform/portable/tracking/target_recognizer.h"
#include "platform/portable/tracking/trackability_rating.h"
#include "support/opencv_image.h"
#include "support/temp_dir.h"
#include "target_command.h"

namespace sheetlens {
namespace {

// ---- fixtures ----

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Default side of RichPicture, and also the side CorruptFilesAreRejected assumes for the working
// picture stored in a data file. Changing it moves the offsets that test computes.
constexpr int kMarkerSide = 320;
constexpr float kFov = 60.0F;

Image ToImage(const cv::Mat& bgr) {
    return testing::ImageFromMat(bgr);
}

// Shapes, strokes and numbers in many colours: rich in corners, and unlike any other seed's.
cv::Mat RichPicture(unsigned seed, int side = kMarkerSide) {
    // The engine is local and seeded, so within one build the same seed gives the same picture.
    // Tests rely on this when they call RichPicture(5) or RichPicture(8) in several places.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> colour(0, 255);
    // Positions run from 0 to `side` inclusive, so shapes may hang over the border, where OpenCV
    // clips them.
    std::uniform_int_distribution<int> place(0, side);
    // Shape sizes scale with the picture: 8 to 53 pixels for a side of 320, 25 to 170 for 1024,
    // and 0 to 2 for the 16-pixel picture that must be refused.
    std::uniform_int_distribution<int> size(side / 40, side / 6);
    auto anyColour = [&] { return cv::Scalar(colour(random), colour(random), colour(random)); };
    cv::Mat picture(side, side, CV_8UC3, anyColour());
    // The shapes overlap freely, later ones covering earlier ones, and the random order of
    // circles, rectangles and lines keeps any one patch from repeating elsewhere in the picture.
    for (int i = 0; i < 120; ++i) {
        switch (random() % 3) {
            case 0:
                cv::circle(picture, {place(random), place(random)}, size(random), anyColour(), -1,
                           cv::LINE_AA);
                break;
            case 1:
                cv::rectangle(picture, cv::Rect(place(random), place(random), size(random), size(random)),
                              anyColour(), -1);
                break;
            default:
                cv::line(picture, {place(random), place(random)}, {place(random), place(random)}, anyColour(),
                         1 + static_cast<int>(random() % 8), cv::LINE_AA);
        }
    }
    // Numbers go on last so that no filled shape hides them. The font scale is 0.5, 0.9 or 1.3.
    for (int i = 0; i < 10; ++i) {
        cv::putText(picture, std::to_string(random() % 100000), {place(random), place(random)},
                    cv::FONT_HERSHEY_SIMPLEX, 0.5 + (random() % 3) * 0.4, anyColour(), 2, cv::LINE_AA);
    }
    return picture;
}

// A room-like background: soft blobs, a few edges, little fine detail.
cv::Mat Background(unsigned seed) {
    std::mt19937 random(seed);
    // One coarse pixel for each 32 x 32 block of the frame, here 20 x 15. Cubic enlargement turns
    // them into smooth blobs that offer few corners to the feature detector.
    cv::Mat coarse(kHeight / 32, kWidth / 32, CV_8UC3);
    // The upper bound is exclusive, so values lie in 40 to 219, clear of black and white.
    cv::randu(coarse, 40, 220);
    cv::Mat background;
    cv::resize(coarse, background, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    std::uniform_int_distribution<int> x(0, kWidth);
    std::uniform_int_distribution<int> y(0, kHeight);
    for (int i = 0; i < 6; ++i) {
        cv::line(background, {x(random), y(random)}, {x(random), y(random)}, cv::Scalar(30, 30, 30), 3,
                 cv::LINE_AA);
    }
    return background;
}

// Recognition within the frame, so that each frame's outcome is known when it returns.
OpenCvTrackingSettings InlineSettings() {
    OpenCvTrackingSettings settings;
    // Without this the first frame with a marker reports nothing yet, because the search runs on a
    // worker and its outcome is taken up in a later frame. The worker test below covers that path.
    settings.recognitionThread = RecognitionThread::Caller;
    return settings;
}

// Serves for the truth only: Composite projects with it, but no test hands it to a tracker. The
// pose comparisons therefore hold as long as the tracker's default settings describe the same
// camera. For 640 pixels and 60 degrees the focal length is 320 / tan(30°), about 554 pixels.
CameraIntrinsics Camera() {
    return CameraIntrinsics::FromHorizontalFov(kWidth, kHeight, kFov);
}

// How a marker of scale 1 sits in front of the camera.
struct View {
    // Share of the frame the marker covers face-on.
    float coverage = 0.4F;
    // Tilts and roll are in degrees. Roll turns the marker in its own plane, tiltX then tips it
    // about the horizontal axis, and tiltY turns it about the vertical one.
    float tiltX = 0.0F;
    float tiltY = 0.0F;
    float roll = 0.0F;
    // Offset of the marker's centre from the view axis, in marker widths.
    glm::vec2 offset{0.0F};
};

// Builds the marker-to-camera matrix. Each glm call multiplies on the right, so a point meets the
// steps in reverse: stand the marker up, roll, tilt about X, tilt about Y, then move out in front
// of the camera. Swapping the steps would make the roll turn a marker that is already tilted.
glm::mat4 PoseOf(const View& view) {
    // A marker of width 1 at distance d is fx / d pixels wide, and a square covering the wanted
    // share is sqrt(coverage * width * height) pixels wide. For 0.4 that is sqrt(122880), about
    // 350 pixels, so d is about 554 / 350 = 1.58.
    float distance = Camera().fx / std::sqrt(view.coverage * kWidth * kHeight);
    // Scale 1 makes the marker one unit wide, so an offset in marker widths is already in the
    // units of the pose. A positive y moves it up in the frame.
    glm::mat4 pose = glm::translate(glm::mat4(1.0F), glm::vec3(view.offset, distance));
    pose = glm::rotate(pose, glm::radians(view.tiltY), glm::vec3(0, 1, 0));
    pose = glm::rotate(pose, glm::radians(view.tiltX), glm::vec3(1, 0, 0));
    pose = glm::rotate(pose, glm::radians(view.roll), glm::vec3(0, 0, 1));
    // Turns the marker's face (+Y) towards the camera and its top (+Z) up.
    return pose * glm::rotate(glm::mat4(1.0F), glm::radians(-90.0F), glm::vec3(1, 0, 0));
}

// Borrows the picture by pointer, so the cv::Mat has to live until Composite returns. The pointer
// has to be set, since Composite dereferences it unchecked.
struct Placed {
    const cv::Mat* picture = nullptr;
    View view;
};

// A frame with its truth. The two lists run parallel to the `placed` argument of Composite and are
// empty for a frame that shows background alone.
struct Shot {
    CameraFrame frame;
    // Per placement: the true corners and pose.
    std::vector<std::array<glm::vec2, 4>> corners;
    // Marker-to-camera poses for a marker of scale 1. A target with another scale needs the
    // translation multiplied by that scale before it is compared.
    std::vector<glm::mat4> poses;
};

// Warps each picture into the background at its view, then blurs and adds noise (seeded by `index`).
Shot Composite(const cv::Mat& background, const std::vector<Placed>& placed, std::int64_t index,
               double noise = 3.0, double blur = 0.7) {
    Shot shot;
    // Cloned because cv::Mat copies share pixels: drawing into `background` itself would leave the
    // marker in the fixture's picture for the frames that follow.
    cv::Mat frame = background.clone();
    for (const Placed& placement : placed) {
        glm::mat4 pose = PoseOf(placement.view);
        std::array<glm::vec2, 4> corners = ProjectTargetCorners(
            pose, TargetExtent::Of(placement.picture->cols, placement.picture->rows, 1.0F), Camera());
        // Pixel centres sit at whole numbers, so the outer edge of a 320-pixel picture runs from
        // -0.5 to 319.5. Mapping 0 to 319 instead would stretch the picture by half a pixel on
        // each side, and the true corners would no longer match what is drawn.
        auto right = static_cast<float>(placement.picture->cols) - 0.5F;
        auto bottom = static_cast<float>(placement.picture->rows) - 0.5F;
        // Top left, top right, bottom right, bottom left: the order in which ProjectTargetCorners
        // returns its corners. The homography pairs the two lists by index.
        std::vector<cv::Point2f> from = {{-0.5F, -0.5F}, {right, -0.5F}, {right, bottom}, {-0.5F, bottom}};
        std::vector<cv::Point2f> to;
        for (const glm::vec2& corner : corners) {
            to.emplace_back(corner.x, corner.y);
        }
        // BORDER_TRANSPARENT leaves frame pixels outside the warped picture alone, so the
        // background shows around it, and later placements are drawn over earlier ones.
        cv::warpPerspective(*placement.picture, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        shot.corners.push_back(corners);
        shot.poses.push_back(pose);
    }
    // Blur comes before noise, as lens softness comes before sensor grain. In the other order the
    // blur would smooth most of the grain away. The empty size lets OpenCV pick the kernel from
    // `blur`, the sigma.
    if (blur > 0.0) {
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), blur);
    }
    if (noise > 0.0) {
        // Ties the grain to the frame number, so a frame looks the same whichever frames were made
        // before it. The 1 is added because OpenCV's generator stays at zero once its state is
        // zero, which would leave frame 0 without noise.
        cv::theRNG().state = static_cast<std::uint64_t>(index) + 1;
        // Grain is signed and added in 16 bits, since in 8 unsigned bits its negative half would
        // be cut off. Converting back to 8 bits saturates, so 250 plus 9 becomes 255 and does not
        // wrap round.
        cv::Mat grain(frame.size(), CV_16SC3);
        cv::randn(grain, 0.0, noise);
        cv::Mat wide;
        frame.convertTo(wide, CV_16SC3);
        wide += grain;
        wide.convertTo(frame, CV_8UC3);
    }
    shot.frame.image = ToImage(frame);
    shot.frame.index = index;
    // Frames are spaced as at 30 a second. The pose filter works with time, so tests that step a
    // tracker pass rising indices.
    shot.frame.time = static_cast<double>(index) / 30.0;
    return shot;
}

// Largest distance in pixels between corners of the same index. Because the corners are matched by
// index, the right outline with its corners one place round counts as a large error, so a pose
// turned by 90 degrees is caught as well.
float CornerError(const std::array<glm::vec2, 4>& a, const std::array<glm::vec2, 4>& b) {
    float worst = 0.0F;
    for (std::size_t i = 0; i < 4; ++i) {
        worst = std::max(worst, glm::length(a[i] - b[i]));
    }
    return worst;
}

// A controller stand-in that records the tracker's calls.
class RecordingListener final : public TrackingListener {
  public:
    // Keeps its own ImageTarget, so the pointer from Target() stays good as long as the listener
    // lives. Tracked() comes from the base class; this class records just the three notifications.
    explicit RecordingListener(ImageTarget target) : m_target(std::move(target)) {}
    const ImageTarget* Target() const override { return &m_target; }
    void OnFound() override { calls.push_back("found"); }
    void OnTracking(const glm::mat4& pose) override {
        calls.push_back("tracking");
        // Keeps the last value after a loss. It starts as the zero matrix, which is no valid pose,
        // so a comparison made before the first tracking call fails.
        lastPose = pose;
    }
    void OnLost() override { calls.push_back("lost"); }

    std::vector<std::string> calls;
    glm::mat4 lastPose{0.0F};

  private:
    ImageTarget m_target;
};

class TrackerTest : public ::testing::Test {
  protected:
    // Records a failure when the engine refuses the picture, but still returns an empty target,
    // since a function that returns a value cannot use ASSERT. The test goes on, and Load would
    // then report a second failure.
    ImageTarget MakeTarget(const cv::Mat& picture, const std::string& name, float scale = 1.0F) {
        Result<ImageTarget> target = m_engine.CreateImageTarget({ToImage(picture), name, "", "", scale});
        EXPECT_TRUE(target.ok()) << target.error();
        return target.ok() ? *target : ImageTarget{};
    }

    RecordingListener& Load(OpenCvImageTracker& tracker, const cv::Mat& picture, const std::string& name) {
        // Listeners live on the heap because the tracker and the tests hold references to them,
        // which have to survive the vector growing on the next Load. As fixture members they also
        // outlive the trackers, which are locals of the test bodies.
        m_listeners.push_back(std::make_unique<RecordingListener>(MakeTarget(picture, name)));
        bool loaded = false;
        // The callback captures a local by reference and the result is read on the next line, so
        // it has to run before LoadTarget returns.
        tracker.LoadTarget(*m_listeners.back(),
                           [&loaded](const ImageTarget*, bool success) { loaded = success; });
        EXPECT_TRUE(loaded);
        return *m_listeners.back();
    }

    // One full frame: hand it over, then recognise or follow and notify the listeners. Tests that
    // need the raw observations call ProcessFrame in place of Update, which returns them.
    static void Step(OpenCvImageTracker& tracker, const Shot& shot) {
        tracker.SetFrame(shot.frame);
        tracker.Update();
    }

    OpenCvImageTrackingEngine m_engine;
    std::vector<std::unique_ptr<RecordingListener>> m_listeners;
    // Marker and distractor use different seeds, so their features have little in common.
    // `m_other` stands for a picture in view that is not loaded, or for a second target.
    cv::Mat m_marker = RichPicture(1);
    cv::Mat m_other = RichPicture(2);
    cv::Mat m_background = Background(7);
};

// ---- the tracker through its listener walk ----

TEST_F(TrackerTest, FoundOnceThenTrackedEveryFrameThenLostWhenTheMarkerLeaves) {
    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");

    Step(tracker, Composite(m_background, {}, 0));
    EXPECT_THAT(listener.calls, ::testing::IsEmpty());

    // A slow drift that following should manage: coverage rises from 0.36 to 0.47, tiltX from 11
    // to 22 degrees, and roll by 2 degrees a frame.
    for (int f = 1; f <= 12; ++f) {
        View view{0.35F + 0.01F * static_cast<float>(f), 10.0F + static_cast<float>(f), -5.0F, 2.0F * f,
                  glm::vec2(0.01F * static_cast<float>(f), 0.0F)};
        Step(tracker, Composite(m_background, {{&m_marker, view}}, f));
        ASSERT_TRUE(listener.Tracked()) << "frame " << f;
    }
    // The frame in which the marker is found also reports tracking, so twelve frames give one
    // "found" and twelve "tracking".
    std::vector<std::string> expected = {"found"};
    expected.insert(expected.end(), 12, "tracking");
    EXPECT_EQ(listener.calls, expected);
    ASSERT_EQ(tracker.Observations().size(), 1U);
    EXPECT_FALSE(tracker.Observations()[0].recognised) << "followed, not searched for again";

    // Two empty frames for one "lost": the loss has to be reported by the second of them, and not
    // repeated.
    Step(tracker, Composite(m_background, {}, 13));
    Step(tracker, Composite(m_background, {}, 14));
    expected.push_back("lost");
    EXPECT_EQ(listener.calls, expected);
    EXPECT_FALSE(listener.Tracked());
}

TEST_F(TrackerTest, FollowsAMovingMarkerWithoutDrifting) {
    // Unfiltered, so that the corners show where tracking put the marker, not the filter's lag.
    OpenCvTrackingSettings settings = InlineSettings();
    settings.filter.enabled = false;
    OpenCvImageTracker tracker(settings);
    Load(tracker, m_marker, "poster.jpg");
    float worst = 0.0F;
    // Ninety frames of combined motion: coverage swings between about 0.1 and 0.5 while both
    // tilts, the roll and the offset change at different rates. An error that built up from frame
    // to frame would show by the end.
    for (int f = 0; f < 90; ++f) {
        float phase = static_cast<float>(f) / 15.0F;
        View view{0.3F + 0.2F * std::sin(phase), 30.0F * std::sin(phase * 0.7F), 20.0F * std::cos(phase),
                  25.0F * std::sin(phase * 0.5F), glm::vec2(0.1F * std::sin(phase), 0.05F * std::cos(phase))};
        Shot shot = Composite(m_background, {{&m_marker, view}}, f);
        tracker.SetFrame(shot.frame);
        const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
        ASSERT_EQ(seen.size(), 1U) << "frame " << f;
        // Recognition may run in the first frame alone. A second search would place the marker
        // afresh and hide the drift that this test looks for.
        EXPECT_EQ(seen[0].recognised, f == 0) << "frame " << f;
        worst = std::max(worst, CornerError(seen[0].corners, shot.corners[0]));
    }
    // The bound applies to the worst corner of the worst frame, not to an average, so a single
    // slip fails the test.
    EXPECT_LT(worst, 0.5F);
}

// Followed from where its motion puts it; a turn the prediction misses by far more than a lock reaches is
// followed by flow, without a search or a loss.
TEST_F(TrackerTest, FollowsAMarkerThatMovesSteadilyThenTurnsBack) {
    OpenCvTrackingSettings settings = InlineSettings();
    settings.filter.enabled = false;
    OpenCvImageTracker tracker(settings);
    Load(tracker, m_marker, "poster.jpg");
    float worst = 0.0F;
    for (int f = 0; f < 24; ++f) {
        // About 8 px a frame to the right (a marker width is about 270 px), then back: the first frame back
        // is about 16 px off its prediction.
        const float step = static_cast<float>(f < 12 ? f : 24 - f);
        // Coverage 0.25 makes the marker sqrt(76800), about 277 pixels wide, so 0.03 widths is
        // about 8 pixels. The step peaks at 12 in frame 12; in frame 13 motion predicts 13 but the
        // marker is at 11, two steps or about 16 pixels away.
        View view{0.25F, 0.0F, 0.0F, 0.0F, glm::vec2(-0.18F + 0.03F * step, 0.0F)};
        Shot shot = Composite(m_background, {{&m_marker, view}}, f);
        tracker.SetFrame(shot.frame);
        const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
        ASSERT_EQ(seen.size(), 1U) << "frame " << f;
        EXPECT_EQ(seen[0].recognised, f == 0) << "frame " << f;
        worst = std::max(worst, CornerError(seen[0].corners, shot.corners[0]));
    }
    EXPECT_LT(worst, 0.5F);
}

TEST_F(TrackerTest, AMarkerThatJumpsIsFoundAgainInTheSameFrameWithoutBeingLost) {
    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");
    // From `here` to `there` the centre moves about 276 pixels sideways: 0.5 of a 248-pixel marker
    // left of the axis, then 0.5 of a 304-pixel marker right of it. The marker also turns by 90
    // degrees.
    View here{0.2F, 10.0F, 0.0F, 0.0F, glm::vec2(-0.5F, 0.2F)};
    View there{0.3F, 0.0F, 20.0F, 90.0F, glm::vec2(0.5F, -0.1F)};
    for (int f = 0; f < 4; ++f) {
        Step(tracker, Composite(m_background, {{&m_marker, here}}, f));
    }
    // Asserted first, because the next line indexes the list.
    ASSERT_FALSE(tracker.Observations().empty());
    EXPECT_FALSE(tracker.Observations()[0].recognised);

    // Too far for the flow to follow: recognition takes over within the frame.
    Shot jumped = Composite(m_background, {{&m_marker, there}}, 4);
    Step(tracker, jumped);
    ASSERT_EQ(tracker.Observations().size(), 1U);
    // `recognised` tells that this frame's result came from a search and not from following, and
    // so confirms the path taken as well as the outcome.
    EXPECT_TRUE(tracker.Observations()[0].recognised);
    EXPECT_LT(CornerError(tracker.Observations()[0].corners, jumped.corners[0]), 1.0F)
        << "the filter starts again rather than sliding over from the old place";
    std::vector<std::string> expected = {"found"};
    // Four frames at the old place and one at the new. There is no "lost" and no second "found",
    // so for the listener the jump is just another tracked frame.
    expected.insert(expected.end(), 5, "tracking");
    EXPECT_EQ(listener.calls, expected);
}

TEST_F(TrackerTest, OnTheWorkerAMarkerIsFoundInALaterFrameWhereItIsThenAndAJumpIsNotALoss) {
    // Plain defaults rather than InlineSettings, so recognition runs on the worker. The filter is
    // off because corners are compared just after a move.
    OpenCvTrackingSettings settings;
    settings.filter.enabled = false;
    OpenCvImageTracker tracker(settings);
    RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");
    View here{0.25F, 10.0F, 0.0F, 0.0F, glm::vec2(-0.4F, 0.1F)};

    Step(tracker, Composite(m_background, {{&m_marker, here}}, 0));
    EXPECT_THAT(listener.calls, ::testing::IsEmpty()) << "the frame went to the worker";
    // Makes the test independent of thread timing: the outcome for frame 0 is ready before frame 1
    // is handed over.
    tracker.WaitForRecognition();
    // Moves the marker about 8 pixels (0.03 of 277) between the frame searched and the frame
    // shown. Reporting the worker's corners unchanged would miss the 1-pixel bound below.
    here.offset.x += 0.03F;
    Shot later = Composite(m_background, {{&m_marker, here}}, 1);
    Step(tracker, later);
    ASSERT_EQ(tracker.Observations().size(), 1U);
    EXPECT_TRUE(tracker.Observations()[0].recognised);
    EXPECT_LT(CornerError(tracker.Observations()[0].corners, later.corners[0]), 1.0F)
        << "followed from the frame it was found in to this one";

    // Too far for the flow: held at its place while the worker looks again, then found there.
    View there{0.3F, 0.0F, 20.0F, 90.0F, glm::vec2(0.5F, -0.1F)};
    Step(tracker, Composite(m_background, {{&m_marker, there}}, 2));
    ASSERT_EQ(tracker.Observations().size(), 1U) << "held";
    tracker.WaitForRecognition();
    Shot jumped = Composite(m_background, {{&m_marker, there}}, 3);
    Step(tracker, jumped);
    ASSERT_EQ(tracker.Observations().size(), 1U);
    EXPECT_LT(CornerError(tracker.Observations()[0].corners, jumped.corners[0]), 1.0F);
    // Frame 0 gives no call, frame 1 "found" and "tracking", and frames 2 and 3 one "tracking"
    // each. The held frame counts as tracked, which is why the jump shows no loss.
    std::vector<std::string> expected = {"found", "tracking", "tracking", "tracking"};
    EXPECT_EQ(listener.calls, expected);

    // Gone for good: lost once the worker has looked and the hold is over.
    for (int f = 4; f < 20 && listener.Tracked(); ++f) {
        // The number of frames a hold lasts is left open: the loop ends at the loss, or gives up
        // after 16 empty frames, and the check below then fails. Waiting after each step keeps the
        // worker from lagging behind the frames.
        Step(tracker, Composite(m_background, {}, f));
        tracker.WaitForRecognition();
    }
    EXPECT_FALSE(listener.Tracked());
    EXPECT_EQ(listener.calls.back(), "lost");
}

TEST_F(TrackerTest, FindsNothingWhereOnlyOtherPicturesAreInView) {
    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");
    for (int f = 0; f < 20; ++f) {
        // The unloaded picture is shown at coverage 0.2 to 0.77, tilted by 0 to 30 degrees and
        // rolled through most of a turn, each time on a new background. One false match in the
        // twenty frames would put a "found" in the list.
        View view{0.2F + 0.03F * static_cast<float>(f), 5.0F * static_cast<float>(f % 7), 0.0F, 17.0F * f};
        Step(tracker, Composite(Background(100 + static_cast<unsigned>(f)), {{&m_other, view}}, f));
    }
    EXPECT_THAT(listener.calls, ::testing::IsEmpty());
}

TEST_F(TrackerTest, TracksAsManyTargetsAtOnceAsTheSettingAllows) {
    // At coverage 0.15 each marker is about 215 pixels wide with its centre about 129 pixels from
    // the middle, so the two stand side by side without overlapping and both fit in the frame.
    View left{0.15F, 10.0F, 0.0F, 0.0F, glm::vec2(-0.6F, 0.0F)};
    View right{0.15F, 0.0F, -10.0F, 0.0F, glm::vec2(0.6F, 0.0F)};
    struct Case {
        int maxTargets;
        std::size_t expected;
    };
    // A setting of 0 still tracks one target, and a setting above the number of loaded targets
    // tracks those there are.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{0, 1}, Case{9, 2}}) {
        OpenCvTrackingSettings settings = InlineSettings();
        settings.maxSimultaneousTargets = c.maxTargets;
        OpenCvImageTracker tracker(settings);
        Load(tracker, m_marker, "a");
        Load(tracker, m_other, "b");
        std::size_t seen = 0;
        // Runs past two recognition intervals, because a further target may have to wait for the
        // next search while the first is followed. The count from the last frame is the one
        // compared.
        for (int f = 0; f < 2 * settings.recognitionInterval + 2; ++f) {
            tracker.SetFrame(Composite(m_background, {{&m_marker, left}, {&m_other, right}}, f).frame);
            seen = tracker.ProcessFrame().size();
        }
        EXPECT_EQ(seen, c.expected) << "setting " << c.maxTargets;
    }
}

TEST_F(TrackerTest, AnUnloadedTargetIsNoLongerReported) {
    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");
    Shot shot = Composite(m_background, {{&m_marker, View{}}}, 0);
    Step(tracker, shot);
    ASSERT_TRUE(listener.Tracked());
    bool unloaded = false;
    tracker.UnloadTarget(listener, [&unloaded](const ImageTarget*, bool success) { unloaded = success; });
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(tracker.LoadedTargetCount(), 0U);
    // The marker is still in view, exactly as before, so an empty result can come from the
    // unloading alone.
    tracker.SetFrame(Composite(m_background, {{&m_marker, View{}}}, 1).frame);
    EXPECT_THAT(tracker.ProcessFrame(), ::testing::IsEmpty());
}

TEST_F(TrackerTest, RefusesTargetsItCannotTrack) {
    OpenCvImageTracker tracker(InlineSettings());
    ImageTarget foreign;
    // An id this engine never gave out, with no model behind it, so the tracker has no features to
    // search for.
    foreign.runtimeId = 99;
    foreign.name = "made elsewhere";
    RecordingListener stranger(foreign);
    // Starts as true, so the test passes only if the callback runs and reports failure. A callback
    // that never ran would be noticed.
    bool loaded = true;
    tracker.LoadTarget(stranger, [&loaded](const ImageTarget*, bool success) { loaded = success; });
    EXPECT_FALSE(loaded);
}

// Rows with the same marker picture hand the tracker one target: it is loaded once, every listener of
// it is found with it, and it stays loaded until its last listener leaves.
TEST_F(TrackerTest, ListenersSharingATargetAreFoundTogetherAndItStaysUntilTheLastLeaves) {
    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener& first = Load(tracker, m_marker, "poster.jpg");
    // The copied target has the same runtime id, and that makes the two listeners share one loaded
    // target. `twin` is destroyed before the tracker, so it has to be unloaded before the test
    // ends.
    RecordingListener twin(*first.Target());
    bool loaded = false;
    tracker.LoadTarget(twin, [&loaded](const ImageTarget*, bool success) { loaded = success; });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(tracker.LoadedTargetCount(), 1U);

    Step(tracker, Composite(m_background, {{&m_marker, View{}}}, 0));
    EXPECT_EQ(first.calls, (std::vector<std::string>{"found", "tracking"}));
    EXPECT_EQ(twin.calls, (std::vector<std::string>{"found", "tracking"}));

    bool removed = false;
    tracker.UnloadTarget(first, [&removed](const ImageTarget*, bool success) { removed = success; });
    EXPECT_TRUE(removed);
    // Counts targets, not listeners: one is left because `twin` still uses it.
    EXPECT_EQ(tracker.LoadedTargetCount(), 1U);
    Step(tracker, Composite(m_background, {{&m_marker, View{}}}, 1));
    EXPECT_TRUE(twin.Tracked());
    // The completion callback is optional.
    tracker.UnloadTarget(twin, nullptr);
    EXPECT_EQ(tracker.LoadedTargetCount(), 0U);
}

TEST_F(TrackerTest, AFrameThatIsNotRgbaLosesWhatWasTracked) {
    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");
    Step(tracker, Composite(m_background, {{&m_marker, View{}}}, 0));
    ASSERT_TRUE(listener.Tracked());
    CameraFrame broken;
    broken.image.width = kWidth;
    broken.image.height = kHeight;
    // Ten bytes where 640 x 480 RGBA pixels need 1,228,800. The tracker has to compare the size
    // with the buffer before it reads any pixels.
    broken.image.pixels.resize(10);
    tracker.SetFrame(broken);
    tracker.Update();
    // The loss comes with the broken frame itself; the target is not held over it.
    EXPECT_FALSE(listener.Tracked());
    EXPECT_EQ(listener.calls.back(), "lost");
}

// ---- poses ----

float RotationDegrees(const glm::mat4& a, const glm::mat4& b) {
    // For rotations the transpose is the inverse, so this is the turn that leads from a to b. Both
    // matrices have to be free of scale.
    glm::mat3 relative = glm::transpose(glm::mat3(a)) * glm::mat3(b);
    // The trace of a rotation by t is 1 + 2 cos t: equal rotations give 3, hence a cosine of 1 and
    // 0 degrees. Rounding can push the value slightly past 1, where acos would return NaN, so it
    // is clamped.
    float cosine = std::clamp((relative[0][0] + relative[1][1] + relative[2][2] - 1.0F) * 0.5F, -1.0F, 1.0F);
    return glm::degrees(std::acos(cosine));
}

TEST_F(TrackerTest, PoseAndCornersAreCloseToTheTruth) {
    struct Case {
        const char* name;
        View view;
    };
    const Case cases[] = {
        {"face-on", View{0.5F}},
        {"small and tilted back", View{0.25F, 45.0F, 0.0F, 0.0F}},
        {"turned and rolled", View{0.6F, 0.0F, 35.0F, 120.0F, glm::vec2(0.1F, -0.05F)}},
        {"close and tilted both ways", View{0.9F, 25.0F, -25.0F, -30.0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, so each pose comes from a single first frame: no motion
        // history, no earlier filter state.
        OpenCvImageTracker tracker(InlineSettings());
        RecordingListener& listener = Load(tracker, m_marker, "poster.jpg");
        Shot shot = Composite(m_background, {{&m_marker, c.view}}, 0);
        Step(tracker, shot);
        ASSERT_TRUE(listener.Tracked());
        ASSERT_EQ(tracker.Observations().size(), 1U);
        EXPECT_LT(CornerError(tracker.Observations()[0].corners, shot.corners[0]), 1.0F);
        const glm::mat4& truth = shot.poses[0];
        float distance = glm::length(glm::vec3(truth[3]));
        // The allowed error grows with distance, since a given pixel error means more units
        // further away. Face-on at coverage 0.5 the marker is about 1.41 away, which allows about
        // 0.014 marker widths.
        EXPECT_LT(glm::length(glm::vec3(listener.lastPose[3]) - glm::vec3(truth[3])), 0.01F * distance);
        EXPECT_LT(RotationDegrees(listener.lastPose, truth), 1.5F);
    }
}

TEST_F(TrackerTest, TheTargetsScaleIsItsPhysicalWidth) {
    OpenCvImageTracker tracker(InlineSettings());
    // Built without Load, which makes targets of scale 1.
    m_listeners.push_back(std::make_unique<RecordingListener>(MakeTarget(m_marker, "wide", 2.5F)));
    tracker.LoadTarget(*m_listeners.back(), nullptr);
    // The frame is drawn for a marker of width 1 at a distance of about 1.58. One picture cannot
    // tell that from a marker 2.5 wide at about 3.95, so the target's scale has to decide.
    Shot shot = Composite(m_background, {{&m_marker, View{}}}, 0);
    Step(tracker, shot);
    ASSERT_TRUE(m_listeners.back()->Tracked());
    // The same picture in the same place, 2.5 times as wide, is 2.5 times as far away.
    glm::vec3 expected = glm::vec3(shot.poses[0][3]) * 2.5F;
    EXPECT_LT(glm::length(glm::vec3(m_listeners.back()->lastPose[3]) - expected),
              0.01F * glm::length(expected));
}

TEST_F(TrackerTest, WithATargetAtTheOriginTheCameraMovesInstead) {
    OpenCvTrackingSettings settings = InlineSettings();
    settings.maxSimultaneousTargets = 2;
    settings.origin = PoseOrigin::Target;
    // The origin is chosen by target name. The anchor is loaded second, so taking the first loaded
    // target as origin would fail here.
    settings.originTarget = "anchor";
    OpenCvImageTracker tracker(settings);
    RecordingListener& other = Load(tracker, m_other, "other");
    RecordingListener& anchor = Load(tracker, m_marker, "anchor");
    View anchorView{0.15F, 20.0F, 0.0F, 10.0F, glm::vec2(-0.6F, 0.0F)};
    View otherView{0.15F, 0.0F, -15.0F, 0.0F, glm::vec2(0.6F, 0.1F)};
    Shot shot;
    // Long enough for both targets to be found. `shot` keeps the last frame, whose truth belongs
    // to the last poses reported.
    for (int f = 0; f < 2 * settings.recognitionInterval + 2; ++f) {
        shot = Composite(m_background, {{&m_marker, anchorView}, {&m_other, otherView}}, f);
        Step(tracker, shot);
    }
    ASSERT_TRUE(anchor.Tracked());
    ASSERT_TRUE(other.Tracked());
    // Compared exactly: the origin target has to be given the identity itself, not a product of a
    // pose and its inverse, which would carry rounding errors.
    EXPECT_EQ(anchor.lastPose, glm::mat4(1.0F));
    // The true poses map marker to camera, so the inverse of the anchor's places the camera in the
    // anchor's space. Multiplied by the other marker's pose, it places that marker there too.
    glm::mat4 camera = glm::inverse(shot.poses[0]);
    glm::mat4 relative = camera * shot.poses[1];
    // Looser than for a single target, because the errors of two measured poses add up, and a
    // small tilt error of the anchor swings the other marker sideways.
    EXPECT_LT(glm::length(glm::vec3(other.lastPose[3]) - glm::vec3(relative[3])), 0.05F);
    EXPECT_LT(RotationDegrees(other.lastPose, relative), 2.0F);
    EXPECT_LT(glm::length(glm::vec3(tracker.CameraPose()[3]) - glm::vec3(camera[3])), 0.05F);
}

// ---- targets and target data ----

TEST(OpenCvEngine, RefusesPicturesItCannotTrack) {
    OpenCvImageTrackingEngine engine;
    Image plain = ToImage(cv::Mat(300, 300, CV_8UC3, cv::Scalar(120, 130, 140)));
    Image tiny = ToImage(RichPicture(3, 16));
    Image truncated = ToImage(RichPicture(3));
    truncated.pixels.resize(truncated.pixels.size() / 2);
    Image dxt = ToImage(RichPicture(3));
    // Changes the format label and leaves the pixels alone, so the format check is what has to
    // refuse it.
    dxt.format = PixelFormat::Dxt1;
    struct Case {
        const char* name;
        Image image;
        float scale;
    };
    const Case cases[] = {{"empty", Image{}, 1.0F},
                          {"plain", plain, 1.0F},
                          {"tiny", tiny, 1.0F},
                          {"short of pixels", truncated, 1.0F},
                          {"not RGBA8", dxt, 1.0F},
                          {"no width", ToImage(RichPicture(3)), 0.0F},
                          {"negative width", ToImage(RichPicture(3)), -1.0F}};
    for (const Case& c : cases) {
        EXPECT_FALSE(engine.CreateImageTarget({c.image, c.name, "", "", c.scale}).ok()) << c.name;
    }
}

TEST(OpenCvEngine, GivesEveryTargetItsOwnRuntimeId) {
    OpenCvImageTrackingEngine engine;
    Image picture = ToImage(RichPicture(4));
    // Same picture and same name on purpose: trackers tell targets apart by runtime id, so neither
    // may decide it.
    Result<ImageTarget> first = engine.CreateImageTarget({picture, "a", "", "", 1.0F});
    Result<ImageTarget> second = engine.CreateImageTarget({picture, "a", "", "", 1.0F});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->runtimeId, second->runtimeId);
    ASSERT_EQ(first->images.size(), 1U);
    // A small preview: the target keeps no copy of the picture it was made from.
    EXPECT_EQ(first->images[0]->width, kPreviewSide);
    // The preview has a fixed width, and its height follows the picture's aspect.
    EXPECT_EQ(first->images[0]->height, kPreviewSide * picture.height / picture.width);
}

// A marker picture larger than its features read is decoded at the side they read, with its aspect;
// smaller ones come back as they are.
TEST(OpenCvEngine, DecodesLargeMarkerPicturesScaledDownToTheSideItsFeaturesRead) {
    OpenCvImageTrackingEngine engine;
    const PngJpegPictureCodec codec;
    struct Case {
        int width, height;
        bool jpeg;
        int wantWidth, wantHeight;
    };
    // The longer side is brought down to kNeededSourceSide and the other follows. The 307 is
    // worked out by hand: 1200 / 4000 is 0.3 of that side, and 0.3 of 1024 is 307.2. It has to be
    // changed along with the constant.
    for (const Case& c : {Case{3000, 1500, false, kNeededSourceSide, kNeededSourceSide / 2},
                          Case{1200, 4000, true, 307, kNeededSourceSide}, Case{600, 400, false, 600, 400}}) {
        cv::Mat picture;
        cv::resize(RichPicture(5), picture, cv::Size(c.width, c.height), 0.0, 0.0, cv::INTER_LINEAR);
        const Image image = ToImage(picture);
        auto encoded = c.jpeg ? codec.EncodeJpeg(image, 90) : codec.EncodePng(image);
        ASSERT_TRUE(encoded.ok());
        Result<Image> decoded = engine.DecodeImage(*encoded);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded->width, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(decoded->height, c.wantHeight) << c.width << "x" << c.height;
        // Four bytes a pixel with no padding between rows.
        EXPECT_EQ(decoded->pixels.size(), static_cast<std::size_t>(c.wantWidth) * c.wantHeight * 4);
        // The reduced picture also has to be good enough to build a target from, not merely of the
        // right size.
        EXPECT_TRUE(engine.CreateImageTarget({*decoded, "big", "", "", 1.0F}).ok());
    }
}

TEST_F(TrackerTest, TargetDataRoundTripKeepsTheTargetAndItStillTracks) {
    Result<ImageTarget> built =
        m_engine.CreateImageTarget({ToImage(m_marker), "poster.jpg", "uid-7", "eyJ9", 0.3F});
    ASSERT_TRUE(built.ok());
    Result<std::vector<std::uint8_t>> data = OpenCvImageTrackingEngine::EncodeTargetData(*built);
    ASSERT_TRUE(data.ok()) << data.error();

    Result<ImageTarget> read = m_engine.CreateImageTargetFromData(*data);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->name, "poster.jpg");
    EXPECT_EQ(read->uid, "uid-7");
    EXPECT_EQ(read->metadata, "eyJ9");
    EXPECT_FLOAT_EQ(read->scale, 0.3F);
    // The runtime id is not kept in the data: a target that is read gets a new one, so it can be
    // loaded beside the target it was written from.
    EXPECT_NE(read->runtimeId, built->runtimeId);
    ASSERT_EQ(read->images.size(), 1U);
    // Written again, the read target gives the same bytes.
    Result<std::vector<std::uint8_t>> again = OpenCvImageTrackingEngine::EncodeTargetData(*read);
    ASSERT_TRUE(again.ok());
    // Equal bytes show that reading dropped nothing that writing stores, including the features,
    // which the field checks above do not look at.
    EXPECT_EQ(*again, *data);

    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener listener(*read);
    tracker.LoadTarget(listener, nullptr);
    Shot shot = Composite(m_background, {{&m_marker, View{0.4F, 20.0F}}}, 0);
    Step(tracker, shot);
    ASSERT_TRUE(listener.Tracked());
    EXPECT_LT(CornerError(tracker.Observations()[0].corners, shot.corners[0]), 1.0F);
}

// Earlier builds kept a working picture of up to 512 a side and wrote it so; their files still load as
// they are and track.
TEST_F(TrackerTest, TargetDataWithTheEarlierLargerWorkingPictureIsReadAndTracks) {
    // Large enough that the engine has to shrink it to its working side, which the check on
    // `picture.cols` below confirms.
    const cv::Mat big = RichPicture(1, 1024);
    Result<ImageTarget> built = m_engine.CreateImageTarget({ToImage(big), "poster", "", "", 1.0F});
    ASSERT_TRUE(built.ok()) << built.error();
    Result<std::vector<std::uint8_t>> data = OpenCvImageTrackingEngine::EncodeTargetData(*built);
    ASSERT_TRUE(data.ok()) << data.error();
    // Opens the file into its fields so that the picture can be swapped, then encodes them again.
    Result<TargetData> fields = DecodeTargetData(*data);
    ASSERT_TRUE(fields.ok()) << fields.error();
    ASSERT_EQ(fields->features.picture.cols, kWorkingSide);
    TargetFeatures& features = fields->features;
    const float grow = static_cast<float>(kMaxWorkingSideInData) / static_cast<float>(kWorkingSide);
    cv::Mat larger;
    cv::resize(features.picture, larger, cv::Size(kMaxWorkingSideInData, kMaxWorkingSideInData), 0.0, 0.0,
               cv::INTER_LINEAR);
    features.picture = larger;
    for (cv::KeyPoint& keypoint : features.keypoints) {
        // Keypoints are stored in pixels of the working picture, so position and size have to grow
        // with it. Left alone, they would point to the wrong places and the target could not be
        // located correctly. The descriptors stay as they are.
        keypoint.pt *= grow;
        keypoint.size *= grow;
    }
    Result<ImageTarget> read = m_engine.CreateImageTargetFromData(EncodeTargetData(*fields));
    ASSERT_TRUE(read.ok()) << read.error();
    // The cast makes a temporary pointer, but `read->model` shares the same object and keeps the
    // features alive while `model` is used.
    const auto& model = std::dynamic_pointer_cast<const OpenCvTargetModel>(read->model)->Features();
    // Confirms that the picture is used at the size stored and not shrunk on reading; otherwise
    // the tracking below would test nothing new.
    EXPECT_EQ(model.picture.cols, kMaxWorkingSideInData);

    OpenCvImageTracker tracker(InlineSettings());
    RecordingListener listener(*read);
    tracker.LoadTarget(listener, nullptr);
    Shot shot = Composite(m_background, {{&big, View{0.6F, 20.0F}}}, 0);
    Step(tracker, shot);
    ASSERT_TRUE(listener.Tracked());
    EXPECT_LT(CornerError(tracker.Observations()[0].corners, shot.corners[0]), 1.0F);
}

// The checksum of the data file: FNV-1a over everything before its last eight bytes.
void Reseal(std::vector<std::uint8_t>& data) {
    // The standard 64-bit FNV start value and prime. Each byte is XORed in before the
    // multiplication, which is what distinguishes FNV-1a from FNV-1.
    std::uint64_t hash = 14695981039346656037ULL;
    // Written as i + 8 < size because size - 8 would wrap round for a shorter buffer. The copy
    // below still needs at least eight bytes.
    for (std::size_t i = 0; i + 8 < data.size(); ++i) {
        hash = (hash ^ data[i]) * 1099511628211ULL;
    }
    std::memcpy(data.data() + data.size() - 8, &hash, 8);
}

// Overwrites four bytes in place, and the caller has to keep offset + 4 within the buffer. The
// checksum no longer fits afterwards until Reseal is called.
void PutU32(std::vector<std::uint8_t>& data, std::size_t offset, std::uint32_t value) {
    std::memcpy(data.data() + offset, &value, 4);
}

TEST(TargetData, CorruptFilesAreRejected) {
    OpenCvImageTrackingEngine engine;
    // The name has two letters, and uid and metadata are empty. The offsets below depend on this:
    // a longer name would move everything after byte 20.
    Result<ImageTarget> built = engine.CreateImageTarget({ToImage(RichPicture(5)), "ab", "", "", 1.0F});
    ASSERT_TRUE(built.ok());
    const std::vector<std::uint8_t> good = *OpenCvImageTrackingEngine::EncodeTargetData(*built);
    // Layout: "SLTD" 0, version 4, size 8, scale 12, name length 16, "ab" 20, uid length 22, metadata
    // length 26, source width 30, source height 34, working width 38, working height 42, pixels 46.
    const std::size_t pixels = 46;
    // The working picture takes one byte a pixel and a 320-pixel marker is stored unshrunk, so the
    // count stands at 46 + 102400 = 102446.
    const std::size_t keypointCount = pixels + static_cast<std::size_t>(kMarkerSide) * kMarkerSide;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> corrupt;
    };
    // Cases that call Reseal carry a valid checksum, so the check of the field itself has to
    // refuse them. The others leave the old checksum in place or spoil the frame of the file.
    const std::vector<Case> cases = {
        {"empty", [](auto& data) { data.clear(); }},
        {"not ours", [](auto& data) { data[0] = 'X'; }},
        {"another version",
         [](auto& data) {
             PutU32(data, 4, 2);
             Reseal(data);
         }},
        {"truncated", [](auto& data) { data.resize(data.size() - 100); }},
        {"trailing bytes", [](auto& data) { data.insert(data.end() - 8, 16, 0); }},
        {"a flipped bit", [](auto& data) { data[pixels + 500] ^= 0x10; }},
        {"a name longer than the file",
         [](auto& data) {
             PutU32(data, 16, 0x7FFFFFFF);
             Reseal(data);
         }},
        {"a picture larger than the file",
         [](auto& data) {
             for (std::size_t offset : {30, 34, 38, 42}) {
                 // Writes all four sizes, source and working, so that they agree with one another
                 // and the missing pixels are the only thing wrong.
                 PutU32(data, offset, 512);
             }
             Reseal(data);
         }},
        {"a picture of width 0",
         [](auto& data) {
             PutU32(data, 38, 0);
             Reseal(data);
         }},
        {"more keypoints than bytes",
         [keypointCount](auto& data) {
             PutU32(data, keypointCount, 100000);
             Reseal(data);
         }},
        {"a keypoint off the picture",
         [keypointCount](auto& data) {
             // The first keypoint follows the 4-byte count and begins with its x, so this puts it
             // far outside the picture.
             float x = 1e9F;
             std::memcpy(data.data() + keypointCount + 4, &x, 4);
             Reseal(data);
         }},
        {"a scale that is not a number",
         [](auto& data) {
             // NaN is false in every ordered comparison, so a test such as scale <= 0 would let it
             // pass; it needs a check of its own.
             float scale = std::nanf("");
             std::memcpy(data.data() + 12, &scale, 4);
             Reseal(data);
         }},
    };
    // Without this the cases could pass for the wrong reason, for example because the engine
    // refuses every file.
    ASSERT_TRUE(engine.CreateImageTargetFromData(good).ok()) << "the unbroken file";
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data = good;
        c.corrupt(data);
        EXPECT_FALSE(engine.CreateImageTargetFromData(data).ok()) << c.name;
    }
}

TEST(DescriptorIndex, FindsEachTargetAmongManyAndForgetsRemovedOnes) {
    std::vector<std::shared_ptr<const OpenCvTargetModel>> models;
    DescriptorIndex index;
    for (unsigned i = 0; i < 40; ++i) {
        cv::Mat gray;
        cv::cvtColor(RichPicture(200 + i), gray, cv::COLOR_BGR2GRAY);
        Result<TargetFeatures> features = BuildTargetFeatures(gray);
        ASSERT_TRUE(features.ok()) << features.error();
        models.push_back(std::make_shared<const OpenCvTargetModel>(std::move(features).value()));
        // Keys start at 1 while the models start at 0, so key 7 belongs to models[6].
        index.Add(static_cast<int>(i) + 1, models.back());
    }
    auto votesFor = [&index](const cv::Mat& descriptors, int target) {
        // Counts how many of the query's descriptors the index assigns to `target`; each match is
        // one vote.
        std::vector<DescriptorMatch> matches = index.Match(descriptors, 64, 0.8F);
        return std::count_if(matches.begin(), matches.end(),
                             [target](const DescriptorMatch& match) { return match.target == target; });
    };
    const cv::Mat& seventh = models[6]->Features().descriptors;
    EXPECT_GT(votesFor(seventh, 7), seventh.rows / 2) << "a target's own descriptors find it";
    EXPECT_LT(votesFor(seventh, 8), seventh.rows / 10) << "another target gets few votes";

    index.Remove(7);
    // Removal takes effect at once for both the count and the votes, even if entries are cleared
    // out later.
    EXPECT_EQ(index.Size(), 39U);
    EXPECT_EQ(votesFor(seventh, 7), 0);
    // Its slot is taken by the next target added, without a trace of the old one.
    index.Add(41, models[6]);
    // The same model now votes under key 41. Any vote for 7 would mean that an old entry was still
    // read through the reused slot.
    EXPECT_GT(votesFor(seventh, 41), seventh.rows / 2);
    EXPECT_EQ(votesFor(seventh, 7), 0);
}

TEST(DescriptorIndex, SlotsOfRemovedTargetsAreReusedOnlyOnceTheirEntriesAreSweptOut) {
    // Few key bits: few buckets, so that the sweep goes round many times within the test.
    DescriptorIndex index(4, 4);
    std::vector<std::shared_ptr<const OpenCvTargetModel>> models;
    for (unsigned i = 0; i < 4; ++i) {
        cv::Mat gray;
        cv::cvtColor(RichPicture(300 + i), gray, cv::COLOR_BGR2GRAY);
        Result<TargetFeatures> features = BuildTargetFeatures(gray);
        ASSERT_TRUE(features.ok()) << features.error();
        models.push_back(std::make_shared<const OpenCvTargetModel>(std::move(features).value()));
    }
    // Keys 1 to 3 stay; one more target comes and goes under a new key each time, with a new model.
    for (int key = 1; key <= 3; ++key) {
        // Key k uses models[k], while the rounds below go through all four models. The passing
        // target therefore often has the same descriptors as one that stays.
        index.Add(key, models[static_cast<std::size_t>(key)]);
    }
    int last = 0;
    for (int round = 0; round < 300; ++round) {
        // Zero means that no passing target has been added yet, so the first round removes
        // nothing.
        if (last != 0) {
            index.Remove(last);
        }
        // Keys run from 100 to 399 and none is used twice, so a vote for a removed target can be
        // recognised by its key.
        last = 100 + round;
        index.Add(last, models[static_cast<std::size_t>(round % 4)]);
    }
    EXPECT_EQ(index.Size(), 4U);
    auto votes = [&index](const cv::Mat& descriptors) {
        std::map<int, int> count;
        for (const DescriptorMatch& match : index.Match(descriptors, 64, 0.8F)) {
            ++count[match.target];
        }
        return count;
    };
    for (int key = 1; key <= 3; ++key) {
        const cv::Mat& own = models[static_cast<std::size_t>(key)]->Features().descriptors;
        std::map<int, int> count = votes(own);
        // The keys that stay have to come through 300 additions and 299 removals with their
        // entries intact: sweeping out old entries must not take theirs.
        EXPECT_GT(count[key], own.rows / 2) << "key " << key;
        for (const auto& [target, n] : count) {
            // Votes for other living targets are allowed, since models are shared and a few chance
            // matches occur. A key that is no longer in the index may not appear at all.
            EXPECT_TRUE(target == key || target <= 3 || target == last)
                << "removed key " << target << " voted";
        }
    }
    index.Remove(last);
    // The last round, 299, used models[3], which key 3 still holds. Its descriptors go on finding
    // key 3, but key 399 must be gone.
    EXPECT_EQ(votes(models[299 % 4]->Features().descriptors).count(last), 0U);
}

// A worker kept to a small share of a core rests between requests, yet every request still gets its
// own outcome, in order, Wait covers the rest, and stopping does not wait the rest out.
TEST(RecognitionWorker, AtASmallShareOfACoreEachRequestGetsItsOutcomeInOrder) {
    // Declared before the worker, so it is destroyed after it. The callback writes here from the
    // worker's thread and may still do so for the last request while the worker shuts down.
    std::vector<std::int64_t> seen;
    RecognitionWorker worker(
        [&seen](const RecognitionRequest& request) {
            // Some CPU of its own, so that there is a rest to keep.
            volatile double sum = 0.0;
            // `sum` is volatile so that the compiler cannot drop the loop; without real CPU time
            // there would be no rest to test.
            for (int i = 0; i < 200000; ++i) {
                sum = sum + std::sqrt(static_cast<double>(i));
            }
            seen.push_back(request.sequence);
            // The request's sequence doubles as the runtime id, so a result that reached the wrong
            // request would show below.
            return RecognitionOutcome{request.sequence, {{static_cast<int>(request.sequence), {}, 1}}};
        },
        0.2);
    EXPECT_TRUE(worker.Idle());
    for (std::int64_t sequence = 1; sequence <= 3; ++sequence) {
        RecognitionRequest request;
        request.sequence = sequence;
        ASSERT_TRUE(worker.Submit(request));
        // The worker may have finished by now, yet the refusal has to hold, because the outcome
        // has not been taken. Take is what makes room for the next request.
        EXPECT_FALSE(worker.Submit(RecognitionRequest{})) << "one request at a time";
        worker.Wait();
        std::optional<RecognitionOutcome> outcome = worker.Take();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->sequence, sequence);
        ASSERT_EQ(outcome->found.size(), 1U);
        EXPECT_EQ(outcome->found[0].runtimeId, sequence);
        EXPECT_TRUE(worker.Idle());
    }
    // Reading `seen` here needs no lock: the last request was waited for and no other is pending.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_GT(worker.CpuSeconds(), 0.0);
    // Submitted during the rest after the last one: the destructor still stops.
    RecognitionRequest last;
    last.sequence = 4;
    EXPECT_TRUE(worker.Submit(last));
}

// ---- rating ----

TEST(Trackability, RatesARichPictureAboveRepetitiveAndFlatOnes) {
    cv::Mat checkerboard(320, 320, CV_8UC3);
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Squares of 20 pixels, 16 to a side: plenty of strong corners that all look alike, so
            // the picture scores on feature count but not on being distinctive.
            checkerboard.at<cv::Vec3b>(y, x) =
                ((x / 20 + y / 20) % 2) != 0 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
        }
    }
    cv::Mat flat(320, 320, CV_8UC3, cv::Scalar(90, 160, 200));
    // Good detail gathered in 100 x 100 of 320 x 320 pixels, about a tenth of the area. This
    // isolates the effect of poor spread.
    cv::Mat corner = flat.clone();
    RichPicture(6, 100).copyTo(corner(cv::Rect(0, 0, 100, 100)));

    Result<TrackabilityRating> rich = RateTrackability(ToImage(RichPicture(6)));
    Result<TrackabilityRating> repetitive = RateTrackability(ToImage(checkerboard));
    Result<TrackabilityRating> gathered = RateTrackability(ToImage(corner));
    Result<TrackabilityRating> plain = RateTrackability(ToImage(flat));
    ASSERT_TRUE(rich.ok() && repetitive.ok() && gathered.ok() && plain.ok());

    EXPECT_GE(rich->score, 70);
    EXPECT_GT(rich->score, repetitive->score + 20);
    EXPECT_GT(rich->score, gathered->score + 20);
    // A flat picture gets a rating of 0 and not an error, although the engine refuses to build a
    // target from it. An error is kept for input without a picture.
    EXPECT_EQ(plain->score, 0);
    EXPECT_GT(repetitive->repetitiveness, rich->repetitiveness);
    EXPECT_LT(gathered->spread, rich->spread);
    EXPECT_EQ(plain->featureCount, 0);
    // One reason for each measure: feature count, spread and repetitiveness, the lines that the
    // `rate` command prints.
    EXPECT_EQ(rich->reasons.size(), 3U);
    EXPECT_FALSE(RateTrackability(Image{}).ok());
}

// ---- filter and geometry ----

TEST(OneEuroFilter, SmoothsAStillValueAndFollowsAMove) {
    OneEuroFilter filter(OneEuroSettings{true, 1.0F, 0.05F, 1.0F});
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0F, 0.2F);
    double squares = 0.0;
    for (int f = 0; f < 300; ++f) {
        std::array<float, 1> value = {100.0F + noise(random)};
        // Filters in place: `value` goes in raw and comes out smoothed.
        filter.Filter(value, f / 30.0);
        // The first second is left out while the filter settles, which leaves 300 - 30 = 270
        // samples for the mean below.
        if (f >= 30) {
            squares += (value[0] - 100.0) * (value[0] - 100.0);
        }
    }
    EXPECT_LT(std::sqrt(squares / 270.0), 0.1) << "noise of 0.2 is at least halved";

    // A move at 300 units a second: the filter trails it by little once its speed estimate has risen.
    float lag = 0.0F;
    for (int f = 300; f < 330; ++f) {
        // Time runs on from the still part, and the value climbs 10 units a frame, from 110 up to
        // 400.
        float truth = 100.0F + 10.0F * static_cast<float>(f - 299);
        std::array<float, 1> value = {truth};
        filter.Filter(value, f / 30.0);
        // Overwritten in each frame, so the check sees the last one, after a second of steady
        // motion. The bound of 5 is half a frame's movement.
        lag = truth - value[0];
    }
    EXPECT_LT(lag, 5.0F);

    OneEuroFilter off(OneEuroSettings{false});
    std::array<float, 2> values = {1.0F, 2.0F};
    off.Filter(values, 0.0);
    values = {5.0F, 7.0F};
    // The second call matters: a first value has nothing to be smoothed against, so only a later
    // one shows that a disabled filter leaves values alone.
    off.Filter(values, 1.0 / 30.0);
    EXPECT_EQ(values, (std::array<float, 2>{5.0F, 7.0F}));
}

TEST(PoseGeometry, PoseFromProjectedCornersIsThePose) {
    CameraIntrinsics camera = Camera();
    // The scale is the width and the height follows the picture: 0.5 * 300 / 400 = 0.375.
    TargetExtent extent = TargetExtent::Of(400, 300, 0.5F);
    EXPECT_FLOAT_EQ(extent.height, 0.375F);
    glm::mat4 pose = PoseOf(View{0.3F, 30.0F, -20.0F, 75.0F, glm::vec2(0.1F, 0.05F)});
    std::array<glm::vec2, 4> corners = ProjectTargetCorners(pose, extent, camera);
    // The corners are exact projections with no image in between, so the tolerances here are far
    // tighter than in the tracker tests.
    std::optional<glm::mat4> recovered = PoseFromCorners(corners, extent, camera);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_LT(glm::length(glm::vec3((*recovered)[3]) - glm::vec3(pose[3])), 1e-3F);
    EXPECT_LT(RotationDegrees(*recovered, pose), 0.05F);

    // Swapping the second and third corner makes the outline cross itself like a bow tie, which no
    // view of a rectangle can produce.
    std::array<glm::vec2, 4> crossed = {corners[0], corners[2], corners[1], corners[3]};
    EXPECT_FALSE(PoseFromCorners(crossed, extent, camera).has_value());
    // Swapping left and right keeps a proper outline but reverses its winding, as if the marker
    // were seen through its back.
    std::array<glm::vec2, 4> mirrored = {corners[1], corners[0], corners[3], corners[2]};
    EXPECT_FALSE(PoseFromCorners(mirrored, extent, camera).has_value()) << "seen from behind";
}

TEST(PoseGeometry, AFacingTargetLooksTowardsTheCamera) {
    // Face-on and centred: the top edge is above the bottom one, the left edge left of the right one.
    std::array<glm::vec2, 4> corners =
        ProjectTargetCorners(PoseOf(View{}), TargetExtent::Of(1, 1, 1.0F), Camera());
    EXPECT_LT(corners[0].x, corners[1].x);
    EXPECT_LT(corners[0].y, corners[3].y);
    // Corners 0 and 2 are opposite ends of a diagonal, so face-on their midpoint is the marker's
    // centre.
    EXPECT_NEAR((corners[0].x + corners[2].x) * 0.5F, Camera().cx, 1e-3F);
}

// ---- the command ----

void WritePicture(const std::string& path, const cv::Mat& picture) {
    // The file's extension decides the format. ASSERT needs a function returning void, and on
    // failure it leaves this helper alone; the calling test carries on.
    ASSERT_TRUE(cv::imwrite(path, picture));
}

TEST(TargetCommand, BuildWritesATargetDataFileTheEngineReads) {
    testing::TempDir dir;
    WritePicture(dir / "poster.png", RichPicture(8));
    std::ostringstream out;
    std::ostringstream err;
    // Asserted, since the file read below exists only if the command succeeded.
    ASSERT_EQ(
        RunTargetCommand({"build", dir / "poster.png", dir / "poster.sltd", "--scale", "0.2"}, out, err), 0)
        << err.str();
    EXPECT_THAT(out.str(), ::testing::HasSubstr("poster.png"));

    std::ifstream file(dir / "poster.sltd", std::ios::binary);
    // The extra parentheses round the first argument are needed: without them the line would
    // declare a function.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    OpenCvImageTrackingEngine engine;
    Result<ImageTarget> target = engine.CreateImageTargetFromData(data);
    ASSERT_TRUE(target.ok()) << target.error();
    // The target is named after the file, with its extension and without its directory.
    EXPECT_EQ(target->name, "poster.png");
    EXPECT_FLOAT_EQ(target->scale, 0.2F);
}

TEST(TargetCommand, BuildWarnsOfAPictureThatWillTrackBadlyButBuildsIt) {
    testing::TempDir dir;
    cv::Mat checkerboard(320, 320, CV_8UC3);
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
            checkerboard.at<cv::Vec3b>(y, x) =
                ((x / 20 + y / 20) % 2) != 0 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
        }
    }
    // The same 20-pixel board as in the rating test: it has enough features to build a target
    // from, but a low score for repetition.
    WritePicture(dir / "board.png", checkerboard);
    WritePicture(dir / "poster.png", RichPicture(8));
    struct Case {
        std::string picture;
        bool warned;
    };
    for (const Case& c : {Case{"board.png", true}, Case{"poster.png", false}}) {
        std::ostringstream out;
        std::ostringstream err;
        // A warning does not change the exit code: the picture is built either way, and the
        // message goes to the error stream.
        EXPECT_EQ(RunTargetCommand({"build", dir / c.picture, dir / (c.picture + ".sltd")}, out, err), 0)
            << err.str();
        EXPECT_TRUE(std::filesystem::exists(dir / (c.picture + ".sltd"))) << c.picture;
        if (c.warned) {
            // MatchesRegex has to match the whole text, so the warning has to be followed by at
            // least one indented line of reasons and by nothing else.
            EXPECT_THAT(err.str(),
                        ::testing::MatchesRegex("sheetlens target: warning: .*board.png rates [0-9]+ of "
                                                "100 and will track badly:\n(  .*\n)+"));
        } else {
            // A good picture leaves the error stream empty, so output there can be taken as a sign
            // of trouble.
            EXPECT_EQ(err.str(), "") << c.picture;
        }
    }
}

TEST(TargetCommand, RatePrintsTheScoreAndItsReasons) {
    testing::TempDir dir;
    WritePicture(dir / "rich.jpg", RichPicture(9));
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunTargetCommand({"rate", dir / "rich.jpg"}, out, err), 0) << err.str();
    // The whole output has to match, so the order and the labels of the lines are fixed for
    // anything that reads them.
    EXPECT_THAT(out.str(), ::testing::MatchesRegex(
                               "score: [0-9]+\nfeature count: .*\nspread: .*\nrepetitiveness: .*\n"));
}

TEST(TargetCommand, ReportsBadArgumentsAndInputs) {
    testing::TempDir dir;
    WritePicture(dir / "flat.png", cv::Mat(200, 200, CV_8UC3, cv::Scalar(10, 20, 30)));
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the command opens the file.
    std::ofstream(dir / "notes.png") << "not a picture";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Exit codes fall into three groups: 64 for wrong arguments, 1 for a file that cannot be read,
    // and 2 for one that was read but is no picture or cannot be tracked.
    const Case cases[] = {
        {{}, 64},
        {{"paint", "x"}, 64},
        {{"build", dir / "flat.png"}, 64},
        {{"build", dir / "flat.png", dir / "out", "--scale", "-2"}, 64},
        {{"build", dir / "flat.png", dir / "out", "--scale"}, 64},
        {{"rate"}, 64},
        {{"rate", dir / "missing.png"}, 1},
        {{"build", dir / "missing.png", dir / "out"}, 1},
        {{"rate", dir / "notes.png"}, 2},
        {{"build", dir / "flat.png", dir / "out"}, 2},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunTargetCommand(c.args, out, err), c.exitCode) << ::testing::PrintToString(c.args);
        EXPECT_FALSE(err.str().empty());
    }
    // Checked once after the loop, because several cases name the same output path and none of
    // them may create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "nothing written for a refused picture";
}

}  // namespace
}  // namespace sheetlens
