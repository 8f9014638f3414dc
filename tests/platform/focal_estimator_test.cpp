// The focal length from exact views of a flat picture: the homography of a posed picture through a
// pinhole camera of a known field of view, which the estimator must give back, and the views it must
// turn down.

#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "platform/camera_geometry.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/tracking/focal_estimator.h"

namespace sheetlens {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The picture's own pixels (square), as a tracker's working picture has them.
constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 300;

// The picture-to-frame homography of the picture at `view`, seen by a camera of `fovDegrees`.
cv::Matx33d ViewHomography(float fovDegrees, const TargetView& view) {
    const FrameGeometry camera = FrameGeometry::FromHorizontalFov(kWidth, kHeight, fovDegrees);
    const TargetExtent extent = TargetExtent::Of(kPictureWidth, kPictureHeight, 1.0F);
    const std::array<glm::vec2, 4> corners =
        ProjectTargetCorners(PoseForView(camera, extent, view), extent, camera.intrinsics);
    const float right = kPictureWidth - 0.5F;
    const float bottom = kPictureHeight - 0.5F;
    const std::vector<cv::Point2f> from = {{-0.5F, -0.5F}, {right, -0.5F}, {right, bottom}, {-0.5F, bottom}};
    std::vector<cv::Point2f> to;
    for (const glm::vec2& corner : corners) {
        to.emplace_back(corner.x, corner.y);
    }
    return cv::Matx33d(cv::getPerspectiveTransform(from, to));
}

double FocalOf(float fovDegrees) {
    return CameraIntrinsics::FromHorizontalFov(kWidth, kHeight, fovDegrees).fx;
}

const cv::Point2d kCentre((kWidth - 1) * 0.5, (kHeight - 1) * 0.5);

TEST(FocalEstimator, ATiltedViewGivesTheCamerasFocalLengthWhateverTheGuess) {
    struct Case {
        float fov;
        float tilt;
        float tiltAxis;
        float roll;
        glm::vec2 centre;
    };
    const Case cases[] = {
        {40, 20, 0, 0, {0.5F, 0.5F}},    {40, 45, 30, 15, {0.4F, 0.55F}},  {60, 15, 90, -30, {0.5F, 0.5F}},
        {60, 35, 60, 170, {0.6F, 0.4F}}, {75, 25, 120, 40, {0.5F, 0.6F}},  {75, 50, 200, -80, {0.45F, 0.5F}},
        {90, 30, 300, 10, {0.5F, 0.5F}}, {30, 40, 45, 45, {0.55F, 0.45F}},
    };
    for (const Case& c : cases) {
        for (double guess : {FocalOf(60), FocalOf(c.fov), FocalOf(100)}) {
            SCOPED_TRACE(testing::Message() << "fov " << c.fov << " tilt " << c.tilt << " axis " << c.tiltAxis
                                            << " roll " << c.roll << " guess " << guess);
            TargetView view;
            view.coverage = 0.3F;
            view.tiltDegrees = c.tilt;
            view.tiltAxisDegrees = c.tiltAxis;
            view.rollDegrees = c.roll;
            view.centre = c.centre;
            std::optional<FocalView> found =
                FocalFromHomography(ViewHomography(c.fov, view), kCentre, kWidth, guess);
            ASSERT_TRUE(found.has_value());
            EXPECT_NEAR(found->focal, FocalOf(c.fov), FocalOf(c.fov) * 2e-3);
            EXPECT_GT(found->weight, 0.0);
        }
    }
}

TEST(FocalEstimator, ViewsNearFaceOnAndViewsNoCameraTakesAreTurnedDown) {
    struct Case {
        const char* what;
        cv::Matx33d homography;
    };
    auto tilted = [](float tilt) {
        TargetView view;
        view.tiltDegrees = tilt;
        view.tiltAxisDegrees = 35;
        view.rollDegrees = 20;
        return ViewHomography(60, view);
    };
    // A picture shrunk and moved in the frame plane: an affine map says nothing of the lens.
    const cv::Matx33d affine(0.9, 0.2, 40, -0.2, 0.9, 30, 0, 0, 1);
    // A perspective that needs 1/f^2 < 0: the picture's far edge would have to be the longer.
    cv::Matx33d impossible = tilted(30);
    impossible(2, 0) = -impossible(2, 0);
    const Case cases[] = {
        {"face-on", tilted(0)},     {"barely tilted", tilted(5)},   {"affine", affine},
        {"impossible", impossible}, {"zero", cv::Matx33d::zeros()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(FocalFromHomography(c.homography, kCentre, kWidth, FocalOf(60)).has_value()) << c.what;
    }
    FocalEstimator estimator;
    estimator.Restart(kWidth, kHeight, FocalOf(60));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(estimator.AddView(tilted(0)));
    }
    EXPECT_EQ(estimator.Views(), 0U);
    EXPECT_FALSE(estimator.Focal().has_value());
}

TEST(FocalEstimator, TheEstimateWaitsForEnoughViewsShrugsOffWrongOnesAndRestartsForANewCamera) {
    FocalEstimator estimator;
    estimator.Restart(kWidth, kHeight, FocalOf(60));
    auto view = [](float fov, int i) {
        TargetView v;
        v.coverage = 0.3F;
        v.tiltDegrees = 20.0F + static_cast<float>(i % 5) * 6.0F;
        v.tiltAxisDegrees = static_cast<float>(i) * 37.0F;
        v.rollDegrees = static_cast<float>(i) * 11.0F;
        return ViewHomography(fov, v);
    };
    for (std::size_t i = 0; i + 1 < FocalEstimator::kMinViews; ++i) {
        ASSERT_TRUE(estimator.AddView(view(45, static_cast<int>(i))));
        EXPECT_FALSE(estimator.Focal().has_value()) << "after " << i + 1 << " views";
    }
    ASSERT_TRUE(estimator.AddView(view(45, 99)));
    ASSERT_TRUE(estimator.Focal().has_value());
    EXPECT_NEAR(*estimator.Focal(), FocalOf(45), FocalOf(45) * 2e-3);

    // A third of the views from a wrong lock (another lens entirely) leave the median where it was.
    for (int i = 0; i < 30; ++i) {
        estimator.AddView(i % 3 == 0 ? view(100, i) : view(45, i));
    }
    EXPECT_NEAR(*estimator.Focal(), FocalOf(45), FocalOf(45) * 2e-3);

    estimator.Restart(kWidth, kHeight, FocalOf(60));
    EXPECT_EQ(estimator.Views(), 0U);
    EXPECT_FALSE(estimator.Focal().has_value());
    // The oldest views give way: a camera that changed its zoom is followed.
    for (int i = 0; i < static_cast<int>(FocalEstimator::kMaxViews) * 2; ++i) {
        estimator.AddView(view(i < static_cast<int>(FocalEstimator::kMaxViews) ? 45 : 70, i));
    }
    EXPECT_EQ(estimator.Views(), FocalEstimator::kMaxViews);
    EXPECT_NEAR(*estimator.Focal(), FocalOf(70), FocalOf(70) * 2e-3);
}

}  // namespace
}  // namespace sheetlens
