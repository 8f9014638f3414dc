// The OpenCV image-tracking engine on real photographs with a known geometry (tests/fixtures/photos).

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"
#include "support/opencv_image.h"

namespace sheetlens {
namespace {

const std::string kPhotos = std::string(SHEETLENS_FIXTURES) + "/photos/";

Image Rgba(const cv::Mat& bgr) {
    return testing::ImageFromMat(bgr);
}

cv::Mat Photo(const std::string& name) {
    // imread returns an empty picture instead of throwing when it cannot read the file. The check
    // records the file name, but the caller still goes on with the empty picture.
    cv::Mat photo = cv::imread(kPhotos + name, cv::IMREAD_COLOR);
    EXPECT_FALSE(photo.empty()) << name;
    return photo;
}

// The outer corners of a `width` x `height` picture (pixel centres on whole numbers) through `h`.
std::array<glm::vec2, 4> Corners(const cv::Matx33d& h, int width, int height) {
    // With pixel centres on whole numbers the outer edges lie half a pixel further out: a width of
    // 800 spans -0.5 to 799.5. The order is top left, top right, bottom right, bottom left, and
    // CornerError compares by index, so the tracker's corners must come in the same order.
    const std::array<cv::Point2d, 4> corners = {cv::Point2d{-0.5, -0.5}, cv::Point2d{width - 0.5, -0.5},
                                                cv::Point2d{width - 0.5, height - 0.5},
                                                cv::Point2d{-0.5, height - 0.5}};
    std::array<glm::vec2, 4> mapped{};
    for (std::size_t i = 0; i < 4; ++i) {
        cv::Vec3d p = h * cv::Vec3d(corners[i].x, corners[i].y, 1.0);
        // The mapping is a perspective one, so the third coordinate varies from corner to corner
        // and has to be divided out.
        mapped[i] = glm::vec2(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
    }
    return mapped;
}

// Gives the largest of the four distances rather than their mean, so one misplaced corner is
// enough to break a limit.
float CornerError(const std::array<glm::vec2, 4>& a, const std::array<glm::vec2, 4>& b) {
    float worst = 0.0F;
    for (std::size_t i = 0; i < 4; ++i) {
        worst = std::max(worst, glm::length(a[i] - b[i]));
    }
    return worst;
}

// The corners stay at zero when nothing was found, so check `found` before comparing them.
struct Recognition {
    bool found = false;
    std::array<glm::vec2, 4> corners{};
};

// Loads `marker` alone, shows `frame` once and says where the marker was found.
Recognition RecogniseOnce(const cv::Mat& marker, const cv::Mat& frame) {
    OpenCvImageTrackingEngine engine;
    Result<ImageTarget> target = engine.CreateImageTarget({Rgba(marker), "marker", "", "", 1.0F});
    EXPECT_TRUE(target.ok()) << target.error();
    // EXPECT_TRUE does not leave the function, and the ASSERT macros cannot be used where a value
    // is returned, so the early return keeps a failed result from being dereferenced.
    if (!target.ok()) {
        return {};
    }
    OpenCvTrackingSettings settings;
    // Recognition on the calling thread lets the single ProcessFrame call below return its result
    // already.
    settings.recognitionThread = RecognitionThread::Caller;
    settings.filter.enabled = false;
    OpenCvImageTracker tracker(settings);
    HeldTargetListener listener(*target);
    tracker.LoadTarget(listener, nullptr);
    CameraFrame shown;
    shown.image = Rgba(frame);
    tracker.SetFrame(shown);
    const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
    if (seen.empty()) {
        return {};
    }
    // `seen` refers to what the local tracker returned, so the corners are copied out before it is
    // destroyed.
    return {true, seen.front().corners};
}

TEST(TrackingPhotos, TheWallSeenFromAnotherViewpointIsFoundWithCornersWithinTwoPixels) {
    cv::Mat graf1 = Photo("graf1.png");
    cv::Mat graf3 = Photo("graf3.png");
    cv::Mat truth;
    cv::FileStorage(kPhotos + "H1to3p.xml", cv::FileStorage::READ)["H13"] >> truth;
    // An absent matrix leaves `truth` empty, which has to be caught before it is converted to a
    // 3x3 matrix.
    ASSERT_FALSE(truth.empty());

    Recognition seen = RecogniseOnce(graf1, graf3);
    ASSERT_TRUE(seen.found);
    // The matrix carries the corners of graf1 into graf3, so both sets are in pixels of graf3.
    EXPECT_LT(CornerError(seen.corners, Corners(cv::Matx33d(truth), graf1.cols, graf1.rows)), 2.0F);
}

TEST(TrackingPhotos, TheBoxIsFoundAmongOtherThingsWhereItStands) {
    Recognition seen = RecogniseOnce(Photo("box.png"), Photo("box_in_scene.png"));
    ASSERT_TRUE(seen.found);
    // The corners of the box's front as it stands in the scene, checked by drawing them on the photograph
    // (the lower left one is hidden by the bag and lies where the edges meet).
    const std::array<glm::vec2, 4> front = {glm::vec2{118, 160}, glm::vec2{284, 175}, glm::vec2{267, 298},
                                            glm::vec2{89, 272}};
    EXPECT_LT(CornerError(seen.corners, front), 6.0F);
}

// Dots, bars and numbers on a seeded colour: a small picture unlike the photographs and each other.
cv::Mat UnrelatedPicture(unsigned seed) {
    constexpr int kSide = 192;
    // The seed fixes the sequence of draws, so a failure can be repeated with the same pictures.
    cv::RNG random(seed);
    auto colour = [&random] {
        return cv::Scalar(random.uniform(0, 256), random.uniform(0, 256), random.uniform(0, 256));
    };
    cv::Mat picture(kSide, kSide, CV_8UC3, colour());
    for (int i = 0; i < 40; ++i) {
        cv::Point at(random.uniform(0, kSide), random.uniform(0, kSide));
        // Filled circles and rectangles alternate, 20 of each. The upper bound of uniform is
        // exclusive, so radii run from 3 to 19 and sides from 4 to 39.
        if (i % 2 == 0) {
            cv::circle(picture, at, random.uniform(3, 20), colour(), -1);
        } else {
            cv::rectangle(picture, cv::Rect(at.x, at.y, random.uniform(4, 40), random.uniform(4, 40)),
                          colour(), -1);
        }
    }
    // Drawn last, so that no shape covers the number that sets this picture apart.
    cv::putText(picture, std::to_string(seed), {10, kSide / 2}, cv::FONT_HERSHEY_SIMPLEX, 1.2, colour(), 3);
    return picture;
}

TEST(TrackingPhotos, AViewFoundWithItsTargetAloneIsFoundWithAThousandOthersLoadedAndAfterTheyAreUnloaded) {
    cv::Mat graf1 = Photo("graf1.png");
    cv::Mat graf3 = Photo("graf3.png");
    OpenCvImageTrackingEngine engine;
    OpenCvTrackingSettings settings;
    settings.recognitionThread = RecognitionThread::Caller;
    OpenCvImageTracker tracker(settings);
    CameraFrame view;
    view.image = Rgba(graf3);
    // Resetting first means that the view has to be recognised anew, not followed from the
    // previous call. Exactly one observation is accepted, so an unrelated picture reported beside
    // the wall fails as well.
    auto foundNow = [&tracker, &view] {
        tracker.ResetTracking();
        tracker.SetFrame(view);
        const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
        return seen.size() == 1 && seen[0].name == "graf1";
    };
    Result<ImageTarget> wall = engine.CreateImageTarget({Rgba(graf1), "graf1", "", "", 1.0F});
    ASSERT_TRUE(wall.ok());
    HeldTargetListener wallListener(*wall);
    tracker.LoadTarget(wallListener, nullptr);
    ASSERT_TRUE(foundNow()) << "alone";

    // Each listener has its own allocation, so its address holds while the vector grows; the
    // tracker is given a reference to it, and the same object is passed again to unload.
    std::vector<std::unique_ptr<HeldTargetListener>> others;
    for (unsigned i = 0; i < 1000; ++i) {
        Result<ImageTarget> other =
            engine.CreateImageTarget({Rgba(UnrelatedPicture(i)), "other", "", "", 1.0F});
        ASSERT_TRUE(other.ok()) << other.error();
        others.push_back(std::make_unique<HeldTargetListener>(*other));
        bool loaded = false;
        // The callback has to run before LoadTarget returns, as `loaded` is checked on the next
        // line and lives only for this pass.
        tracker.LoadTarget(*others.back(), [&loaded](const ImageTarget*, bool success) { loaded = success; });
        ASSERT_TRUE(loaded);
    }
    EXPECT_TRUE(foundNow()) << "among a thousand";

    for (const auto& other : others) {
        tracker.UnloadTarget(*other, nullptr);
    }
    EXPECT_EQ(tracker.LoadedTargetCount(), 1U);
    EXPECT_TRUE(foundNow()) << "once the others are gone";
    tracker.UnloadTarget(wallListener, nullptr);
    // There is no reset here: the wall was found a moment ago, and unloading it must be enough to
    // stop it being reported.
    tracker.SetFrame(view);
    EXPECT_TRUE(tracker.ProcessFrame().empty());
}

}  // namespace
}  // namespace sheetlens
