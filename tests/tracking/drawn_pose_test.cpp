// Where content is drawn on real photographs of a tilted poster: the OpenCV tracker's pose, through the
// projection the AR camera draws with, must put the poster's corners on the true corners in the camera
// picture, for lenses far from the assumed 60 degrees and with no field of view given.
//
// The footage: the graffiti wall photograph (graf1) as a poster filmed by pinhole cameras of 40 and 75
// degrees through a sequence of tilted poses, and the real second photograph of the wall from another
// viewpoint (graf3, with its measured homography), scaled into a 640 x 480 frame.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/engine.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"
#include "support/opencv_image.h"
#include "tracking/ar_camera.h"

namespace sheetlens {
namespace {

const std::string kPhotos = std::string(SHEETLENS_FIXTURES) + "/photos/";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The app's screen: portrait, so the landscape picture is cropped at its sides.
constexpr ScreenSize kScreen{720, 1280};

Image Rgba(const cv::Mat& bgr) {
    return testing::ImageFromMat(bgr);
}

cv::Mat Photo(const std::string& name) {
    cv::Mat photo = cv::imread(kPhotos + name, cv::IMREAD_COLOR);
    EXPECT_FALSE(photo.empty()) << name;
    return photo;
}

// One frame of footage and where the poster's outer corners truly are in it.
struct Shot {
    CameraFrame frame;
    std::array<glm::vec2, 4> truth{};
};

// The poster filmed by a camera of `fovDegrees`, turning through tilted poses and back.
std::vector<Shot> FilmedPoster(const cv::Mat& poster, float fovDegrees) {
    SyntheticCameraSettings settings;
    settings.horizontalFovDegrees = fovDegrees;
    settings.blurSigma = 0.6F;
    settings.noiseSigma = 2.0F;
    auto made = SyntheticCameraSource::Create(settings, {SyntheticTarget{"graf1", Rgba(poster), 1.0F}},
                                              {ProceduralBackground(11, kWidth, kHeight)});
    EXPECT_TRUE(made) << made.error();
    if (!made) {
        return {};
    }
    SyntheticCameraSource& source = *made;
    struct Key {
        float tilt;
        float axis;
        float roll;
        glm::vec2 centre;
    };
    const Key keys[] = {{30, 0, 0, {0.5F, 0.5F}},      {40, 40, 8, {0.45F, 0.5F}},
                        {35, 100, -6, {0.55F, 0.5F}},  {45, 160, 4, {0.5F, 0.45F}},
                        {30, 230, -10, {0.5F, 0.55F}}, {40, 300, 0, {0.5F, 0.5F}},
                        {30, 360, 0, {0.5F, 0.5F}}};
    auto viewOf = [](const Key& key) {
        TargetView view;
        view.coverage = 0.3F;
        view.tiltDegrees = key.tilt;
        view.tiltAxisDegrees = key.axis;
        view.rollDegrees = key.roll;
        view.centre = key.centre;
        return view;
    };
    constexpr int kSteps = 10;
    std::vector<Shot> shots;
    for (std::size_t k = 0; k + 1 < std::size(keys); ++k) {
        for (int step = 0; step < kSteps; ++step) {
            TargetView view =
                MixViews(viewOf(keys[k]), viewOf(keys[k + 1]), static_cast<float>(step) / kSteps);
            auto frame = source.Render(
                {{SyntheticPlacement{0, PoseForView(source.Camera(), source.Extent(0), view)}}, 0},
                static_cast<std::int64_t>(shots.size()));
            EXPECT_TRUE(frame) << frame.error();
            if (!frame) {
                return {};
            }
            shots.push_back({*frame, frame->known.front().corners});
        }
    }
    return shots;
}

// The second photograph of the wall, scaled (square pixels, centre kept) into the frame, held still.
std::vector<Shot> SecondPhotograph(const cv::Mat& graf1) {
    cv::Mat graf3 = Photo("graf3.png");
    cv::Mat measured;
    cv::FileStorage(kPhotos + "H1to3p.xml", cv::FileStorage::READ)["H13"] >> measured;
    EXPECT_FALSE(measured.empty());
    if (graf3.empty() || measured.empty()) {
        return {};
    }
    // Pixel centres on whole numbers: x' + 0.5 = s (x + 0.5) + margin.
    const double s = static_cast<double>(kHeight) / graf3.rows;
    const double marginX = (kWidth - graf3.cols * s) * 0.5;
    const cv::Matx33d toFrame(s, 0, 0.5 * s - 0.5 + marginX, 0, s, 0.5 * s - 0.5, 0, 0, 1);
    cv::Mat frame;
    cv::warpPerspective(graf3, frame, cv::Mat(toFrame), cv::Size(kWidth, kHeight), cv::INTER_AREA);
    const cv::Matx33d truth = toFrame * cv::Matx33d(measured);
    const double right = graf1.cols - 0.5;
    const double bottom = graf1.rows - 0.5;
    const std::array<cv::Point2d, 4> outer = {
        cv::Point2d{-0.5, -0.5}, {right, -0.5}, {right, bottom}, {-0.5, bottom}};
    Shot shot;
    shot.frame.image = Rgba(frame);
    for (std::size_t i = 0; i < 4; ++i) {
        cv::Vec3d p = truth * cv::Vec3d(outer[i].x, outer[i].y, 1.0);
        shot.truth[i] = glm::vec2(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
    }
    std::vector<Shot> shots;
    for (int i = 0; i < 32; ++i) {
        shot.frame.index = i;
        shot.frame.time = i / 30.0;
        shots.push_back(shot);
    }
    return shots;
}

// Where the AR camera draws a target-space point at `pose`, in the camera picture's pixels: its
// projection to the screen, then the screen back to the part of the picture it shows.
glm::vec2 DrawnAt(const ARCameraView& camera, const glm::mat4& pose, glm::vec2 onPlane) {
    const glm::vec4 clip = camera.Projection(kScreen) * pose * glm::vec4(onPlane.x, 0.0F, onPlane.y, 1.0F);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    const glm::vec4 crop = camera.PictureCrop(kScreen);
    const float u = crop.x + (ndc.x + 1.0F) * 0.5F * (crop.z - crop.x);
    const float v = crop.y + (1.0F - ndc.y) * 0.5F * (crop.w - crop.y);
    return {u * kWidth - 0.5F, v * kHeight - 0.5F};
}

struct Errors {
    std::vector<float> corners;  // pixels, every corner of every measured frame
    int measuredFrames = 0;
    int framesBeforeEstimate = 0;
    LensInUse lens;

    float Median() {
        std::sort(corners.begin(), corners.end());
        return corners.empty() ? 1e9F : corners[corners.size() / 2];
    }
    float Worst() const { return corners.empty() ? 1e9F : *std::max_element(corners.begin(), corners.end()); }
};

// Plays `shots` through the tracker and measures the drawn corners of every frame whose lens is no
// longer the assumed one (with a set lens, every frame).
Errors DrawnCornerErrors(const cv::Mat& poster, const std::vector<Shot>& shots,
                         OpenCvTrackingSettings settings) {
    settings.recognitionThread = RecognitionThread::Caller;
    Platform platform;
    platform.tracker = std::make_unique<OpenCvImageTracker>(settings);
    Engine engine{std::move(platform)};
    auto& tracker = static_cast<OpenCvImageTracker&>(*engine.platform().tracker);
    OpenCvImageTrackingEngine targets;
    Result<ImageTarget> target = targets.CreateImageTarget({Rgba(poster), "graf1", "", "", 1.0F});
    EXPECT_TRUE(target.ok()) << target.error();
    Errors errors;
    if (!target.ok()) {
        return errors;
    }
    HeldTargetListener listener(*target);
    tracker.LoadTarget(listener, nullptr);
    auto& camera = engine.CreateObject("ARCamera").AddComponent<ARCameraView>();
    const std::array<glm::vec2, 4> plane =
        TargetPlaneCorners(TargetExtent::Of(poster.cols, poster.rows, 1.0F));
    for (const Shot& shot : shots) {
        tracker.SetFrame(shot.frame);
        const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
        camera.ShowFrame(shot.frame.image);
        errors.lens = tracker.Lens();
        if (errors.lens.state == LensState::Assumed) {
            ++errors.framesBeforeEstimate;
            continue;
        }
        if (seen.size() != 1) {
            continue;
        }
        ++errors.measuredFrames;
        for (std::size_t i = 0; i < 4; ++i) {
            errors.corners.push_back(glm::length(DrawnAt(camera, seen[0].pose, plane[i]) - shot.truth[i]));
        }
    }
    return errors;
}

TEST(DrawnPose, ContentLandsOnTheTrueCornersOfTiltedPostersWithNoLensGiven) {
    const cv::Mat graf1 = Photo("graf1.png");
    ASSERT_FALSE(graf1.empty());
    struct Clip {
        const char* name;
        std::vector<Shot> shots;
        // The lens the clip was filmed with, when it is known.
        float fov;
    };
    const Clip clips[] = {
        {"poster at 40 degrees", FilmedPoster(graf1, 40.0F), 40.0F},
        {"poster at 75 degrees", FilmedPoster(graf1, 75.0F), 75.0F},
        {"the wall photographed again", SecondPhotograph(graf1), 0.0F},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        ASSERT_FALSE(clip.shots.empty());
        Errors estimated = DrawnCornerErrors(graf1, clip.shots, {});
        EXPECT_EQ(estimated.lens.state, LensState::Estimated);
        EXPECT_LE(estimated.framesBeforeEstimate, static_cast<int>(clip.shots.size()) / 4);
        EXPECT_GE(estimated.measuredFrames, static_cast<int>(clip.shots.size()) / 2);
        EXPECT_LE(estimated.Median(), 3.0F);
        EXPECT_LE(estimated.Worst(), 6.0F);
        if (clip.fov > 0.0F) {
            EXPECT_NEAR(estimated.lens.horizontalFovDegrees, clip.fov, clip.fov * 0.05F);
        }
        // The old fixed lens misses by far more: what this test guards against.
        OpenCvTrackingSettings fixed;
        fixed.fieldOfView = FieldOfViewSource::Setting;
        Errors assumed = DrawnCornerErrors(graf1, clip.shots, fixed);
        std::printf(
            "%s: estimated fov %.1f from %d views, drawn corners median %.2f worst %.2f px; fixed 60: "
            "median %.2f worst %.2f px\n",
            clip.name, estimated.lens.horizontalFovDegrees, estimated.lens.views, estimated.Median(),
            estimated.Worst(), assumed.Median(), assumed.Worst());
        if (clip.fov > 0.0F) {
            EXPECT_GT(assumed.Worst(), 10.0F);
        }
    }
}

TEST(DrawnPose, ANewCameraStartsItsOwnEstimateAndTheSetLensIsUsedAsItIs) {
    const cv::Mat graf1 = Photo("graf1.png");
    ASSERT_FALSE(graf1.empty());
    OpenCvTrackingSettings settings;
    settings.recognitionThread = RecognitionThread::Caller;
    OpenCvImageTracker tracker(settings);
    OpenCvImageTrackingEngine targets;
    Result<ImageTarget> target = targets.CreateImageTarget({Rgba(graf1), "graf1", "", "", 1.0F});
    ASSERT_TRUE(target.ok()) << target.error();
    HeldTargetListener listener(*target);
    tracker.LoadTarget(listener, nullptr);
    auto play = [&tracker](const std::vector<Shot>& shots) {
        for (const Shot& shot : shots) {
            tracker.SetFrame(shot.frame);
            tracker.ProcessFrame();
        }
    };
    play(FilmedPoster(graf1, 40.0F));
    EXPECT_NEAR(tracker.Lens().horizontalFovDegrees, 40.0F, 2.0F);
    EXPECT_NEAR(tracker.FrameIntrinsics(kWidth, kHeight).HorizontalFovDegrees(kWidth), 40.0F, 2.0F);
    // A size the tracker has not seen is answered with the configured lens.
    EXPECT_FLOAT_EQ(tracker.FrameIntrinsics(320, 240).HorizontalFovDegrees(320), 60.0F);

    // Frame counts that start again are another source: its first frames have the assumed lens again.
    std::vector<Shot> other = FilmedPoster(graf1, 75.0F);
    tracker.SetFrame(other.front().frame);
    tracker.ProcessFrame();
    EXPECT_EQ(tracker.Lens().state, LensState::Assumed);
    EXPECT_FLOAT_EQ(tracker.Lens().horizontalFovDegrees, 60.0F);
    play(other);
    EXPECT_EQ(tracker.Lens().state, LensState::Estimated);
    EXPECT_NEAR(tracker.Lens().horizontalFovDegrees, 75.0F, 3.0F);

    OpenCvTrackingSettings set;
    set.recognitionThread = RecognitionThread::Caller;
    set.fieldOfView = FieldOfViewSource::Setting;
    set.horizontalFovDegrees = 52.0F;
    OpenCvImageTracker known(set);
    known.LoadTarget(listener, nullptr);
    for (const Shot& shot : other) {
        known.SetFrame(shot.frame);
        known.ProcessFrame();
    }
    EXPECT_EQ(known.Lens().state, LensState::Set);
    EXPECT_FLOAT_EQ(known.Lens().horizontalFovDegrees, 52.0F);
    EXPECT_NEAR(known.FrameIntrinsics(kWidth, kHeight).HorizontalFovDegrees(kWidth), 52.0F, 1e-3F);
}

}  // namespace
}  // namespace sheetlens
