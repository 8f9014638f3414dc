/*
 * Finds known flat pictures in camera frames and reports their corners and poses. The engine makes
 * targets from pictures or saved data; a tracker loads them, takes a gray copy of a frame, and
 * works on it once in ProcessFrame. There, known tracks are followed by optical flow, missing
 * targets are recognised by ORB matches, and both paths end in LockTarget, which aligns points
 * with the picture itself. Track homographies map the working picture to the frame, and the next
 * frame's flow starts from them, together with the kept pyramid. Filtered corners then give the
 * poses.
 */
#include "platform/desktop/opencv_tracking_engine.h"

// Sections: constants, geometry helpers, locking points onto the picture, the engine, the tracker's
// state, tracking, recognition, observations and poses, the tracker's interface.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>

#include <fmt/format.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/desktop/opencv_picture_codec.h"
#include "platform/desktop/opencv_tracking_index.h"
#include "platform/desktop/opencv_tracking_pose.h"
#include "platform/desktop/opencv_tracking_target.h"

namespace sheetlens {
namespace {

// ---- constants ----

constexpr int kMaxTargets = 4;
// Points followed per target and frame.
constexpr int kTrackPoints = 100;
// Half the side of the window that locks a point onto the picture (13x13 pixels).
constexpr int kLockRadius = 6;
// An upper bound; LockPoint stops earlier once a step is shorter than a hundredth of a pixel.
constexpr int kLockIterations = 8;
// A locked point whose window correlates less with the picture is not on it (occluded, off the edge).
constexpr float kLockMinCorrelation = 0.75F;
// A lock that wanders further than this from its start found some other corner.
constexpr float kLockMaxShift = 3.0F;
// Frame levels of a recognition's lock above full resolution: each doubles the error it can correct.
constexpr int kCoarsestLockLevel = 2;
// The pyramid and the flow call must agree on window and levels, because the pyramid's borders are
// padded for this window.
constexpr int kFlowWindow = 15;
constexpr int kFlowLevels = 3;
// Tracking holds while this many locked points agree with one homography, and that many of those tried.
constexpr int kMinTrackInliers = 12;
// With 80 points tried the share asks for 24 inliers; with 20 tried it asks for 6, and the minimum
// of 12 decides.
constexpr float kMinTrackInlierShare = 0.3F;
// Recognition: matches a target needs before it is verified, and inliers of that verification.
constexpr int kMinVotes = 8;
constexpr int kMinRecognitionInliers = 8;
constexpr int kMatchMaxDistance = 64;
constexpr float kMatchRatio = 0.8F;
// RANSAC distances in pixels of the image being fitted: wide for raw keypoint matches, narrower
// for points that have already been locked.
constexpr double kRecognitionReprojection = 5.0;
constexpr double kTrackingReprojection = 2.0;
// Candidates verified per recognition pass beyond those that can still be taken.
constexpr int kExtraCandidates = 2;
// Smallest picture in the frame, as the square root of its area in pixels.
constexpr double kMinApparentSide = 24.0;

// ---- geometry helpers ----

cv::Point2f Map(const cv::Matx33d& homography, const cv::Point2f& point) {
    // A point on the homography's horizon divides by zero and comes out infinite or NaN. Callers'
    // range tests are written so that such points drop out.
    cv::Vec3d mapped = homography * cv::Vec3d(point.x, point.y, 1.0);
    return {static_cast<float>(mapped[0] / mapped[2]), static_cast<float>(mapped[1] / mapped[2])};
}

// Working-picture coordinates of a source-picture point (both with pixel centres on whole numbers).
cv::Matx33d SourceToWorking(const TargetFeatures& features) {
    // The half-pixel terms keep outer edges on outer edges. Halving 1000 columns to 500 gives kx
    // 0.5 and an offset of -0.25, so -0.5 maps to -0.5 and 999.5 to 499.5.
    double kx = static_cast<double>(features.picture.cols) / features.sourceWidth;
    double ky = static_cast<double>(features.picture.rows) / features.sourceHeight;
    return {kx, 0.0, 0.5 * kx - 0.5, 0.0, ky, 0.5 * ky - 0.5, 0.0, 0.0, 1.0};
}

// Frame coordinates on the frame halved `level` times by cv::pyrDown, whose pixel x sits on pixel 2x of
// the level below.
cv::Matx33d ToFrameLevel(int level) {
    // No half-pixel term here, unlike SourceToWorking: at level 2 the scale is 0.25 and pixel 8
    // lands on pixel 2.
    double scale = std::ldexp(1.0, -level);
    return {scale, 0.0, 0.0, 0.0, scale, 0.0, 0.0, 0.0, 1.0};
}

std::array<glm::vec2, 4> SourceCorners(const cv::Matx33d& workingToFrame, const TargetFeatures& features) {
    cv::Matx33d sourceToFrame = workingToFrame * SourceToWorking(features);
    // The outer edges of the picture's corner pixels.
    float right = static_cast<float>(features.sourceWidth) - 0.5F;
    float bottom = static_cast<float>(features.sourceHeight) - 0.5F;
    // The order is top left, top right, bottom right, bottom left. Plausible's turning test and
    // QuadArea's sign depend on it.
    std::array<cv::Point2f, 4> source = {cv::Point2f(-0.5F, -0.5F), cv::Point2f(right, -0.5F),
                                         cv::Point2f(right, bottom), cv::Point2f(-0.5F, bottom)};
    std::array<glm::vec2, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
        cv::Point2f mapped = Map(sourceToFrame, source[i]);
        corners[i] = glm::vec2(mapped.x, mapped.y);
    }
    return corners;
}

// Shoelace formula, positive for clockwise corners because y points down: (0,0), (10,0), (10,5),
// (0,5) sum to 100 and give 50.
double QuadArea(const std::array<glm::vec2, 4>& corners) {
    double area = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const glm::vec2& a = corners[i];
        const glm::vec2& b = corners[(i + 1) % 4];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return area * 0.5;
}

// Frame pixels per working-picture pixel around a working-picture point.
double LocalScale(const cv::Matx33d& homography, const cv::Point2f& point) {
    cv::Point2f centre = Map(homography, point);
    cv::Point2f right = Map(homography, point + cv::Point2f(1.0F, 0.0F));
    cv::Point2f down = Map(homography, point + cv::Point2f(0.0F, 1.0F));
    cv::Point2f u = right - centre;
    cv::Point2f v = down - centre;
    // The square root of the area that one working pixel covers: stretched to 2 by 0.5 frame
    // pixels it still counts as scale 1.
    return std::sqrt(std::fabs(static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x));
}

// The tracking level whose pixels are closest in size to the frame's.
int LevelFor(const TargetFeatures& features, const cv::Matx33d& homography) {
    cv::Point2f centre(static_cast<float>(features.picture.cols) * 0.5F,
                       static_cast<float>(features.picture.rows) * 0.5F);
    double scale = LocalScale(homography, centre);
    // A picture shown at half size has scale 0.5, and log2(2) picks level 1; at double size the
    // result is -1, clamped to 0. A zero or NaN scale takes level 0. The features must hold at
    // least one level, or the clamp has no valid range.
    int level = scale > 0.0 ? static_cast<int>(std::lround(std::log2(1.0 / scale))) : 0;
    return std::clamp(level, 0, static_cast<int>(features.levels.size()) - 1);
}

// A homography that a picture seen from the front by a pinhole camera can have: its corners make a
// convex, clockwise quadrilateral of a sensible size, and it is not wildly perspective.
bool Plausible(const cv::Matx33d& homography, const TargetFeatures& features, const cv::Size& frame) {
    std::array<glm::vec2, 4> corners = SourceCorners(homography, features);
    for (std::size_t i = 0; i < 4; ++i) {
        glm::vec2 a = corners[(i + 1) % 4] - corners[i];
        glm::vec2 b = corners[(i + 2) % 4] - corners[(i + 1) % 4];
        // The cross product of neighbouring edges must be positive at each corner; a mirrored or
        // folded outline has a negative one. The negated form also refuses NaN.
        if (!(a.x * b.y - a.y * b.x > 0.0F)) {
            return false;
        }
    }
    double area = QuadArea(corners);
    double frameArea = static_cast<double>(frame.width) * frame.height;
    // The area must exceed 24 * 24 = 576 square pixels. The upper bound is many frames large
    // because a picture held close reaches far past the frame's edges.
    if (!(area > kMinApparentSide * kMinApparentSide) || area > 50.0 * frameArea) {
        return false;
    }
    // Opposite sides may differ a lot under tilt, but not by an order of magnitude.
    for (std::size_t i = 0; i < 2; ++i) {
        // Compares edge 0-1 with 2-3, then 1-2 with 3-0. Sides of 160 and 19 pixels are refused,
        // as 8 * 19 is 152.
        float first = glm::length(corners[i + 1] - corners[i]);
        float opposite = glm::length(corners[(i + 3) % 4] - corners[(i + 2) % 4]);
        if (first > 8.0F * opposite || opposite > 8.0F * first) {
            return false;
        }
    }
    return true;
}

// ---- locking points onto the picture ----

// Bilinear, clamped to the picture; written so that a NaN lands on the border, not in a cast.
float Sample(const cv::Mat& image, float x, float y) {
    // Stops just short of the last pixel, so that the right and lower neighbours exist: with 100
    // columns x is at most 98.999, which reads columns 98 and 99. The image must be at least 2 by
    // 2.
    float maxX = static_cast<float>(image.cols - 1) - 1e-3F;
    float maxY = static_cast<float>(image.rows - 1) - 1e-3F;
    x = x > 0.0F ? (x < maxX ? x : maxX) : 0.0F;
    y = y > 0.0F ? (y < maxY ? y : maxY) : 0.0F;
    int x0 = static_cast<int>(x);
    int y0 = static_cast<int>(y);
    float fx = x - static_cast<float>(x0);
    float fy = y - static_cast<float>(y0);
    const std::uint8_t* row0 = image.ptr<std::uint8_t>(y0) + x0;
    const std::uint8_t* row1 = image.ptr<std::uint8_t>(y0 + 1) + x0;
    float top = static_cast<float>(row0[0]) + fx * static_cast<float>(row0[1] - row0[0]);
    float bottom = static_cast<float>(row1[0]) + fx * static_cast<float>(row1[1] - row1[0]);
    return top + fy * (bottom - top);
}

// The position is in pixels of the image given to LockPoint, which may be a halved frame.
struct Lock {
    cv::Point2f position;
    float correlation = 0.0F;
};

// Aligns the frame around `start` with the picture seen through `frameToWorking`, by inverse-
// compositional Lucas-Kanade on translation with gain and bias normalised. The template comes from the
// picture itself, not from an earlier frame, so a tracked target does not drift. Nullopt when the window
// leaves the frame, the picture is flat there, or the lock does not converge.
std::optional<Lock> LockPoint(const cv::Mat& frame, const TrackingLevel& level, int levelIndex,
                              const cv::Matx33d& frameToWorking, cv::Point2f start) {
    // The window is 13 by 13, 169 pixels. The padded patch adds a ring of one pixel, making 15 by
    // 15, so that gradients at the window's edge have neighbours on both sides.
    constexpr int kSide = 2 * kLockRadius + 1;
    constexpr int kPadded = kSide + 2;
    constexpr int kCount = kSide * kSide;
    // 6 + 3 + 2 = 11 pixels, which leaves room for the window, its largest shift and the
    // interpolation neighbours.
    float margin = kLockRadius + kLockMaxShift + 2.0F;
    // Negated, so that a start a degenerate homography made NaN is refused too.
    if (!(start.x >= margin && start.y >= margin &&
          start.x <= static_cast<float>(frame.cols) - 1.0F - margin &&
          start.y <= static_cast<float>(frame.rows) - 1.0F - margin)) {
        return std::nullopt;
    }
    // Levels come from cv::pyrDown: level pixel x sits on working pixel x * 2^level.
    float toLevel = std::ldexp(1.0F, -levelIndex);
    std::array<float, kPadded * kPadded> padded{};
    // Samples the picture on the frame's pixel grid: each frame pixel around start is mapped back
    // into the picture. Rotation, size and perspective are thus already in the template, and what
    // remains to be solved is a shift in frame pixels.
    for (int y = 0; y < kPadded; ++y) {
        for (int x = 0; x < kPadded; ++x) {
            cv::Point2f working =
                Map(frameToWorking, start + cv::Point2f(static_cast<float>(x - kLockRadius - 1),
                                                        static_cast<float>(y - kLockRadius - 1)));
            padded[static_cast<std::size_t>(y * kPadded + x)] =
                Sample(level.picture, working.x * toLevel, working.y * toLevel);
        }
    }
    // The window is the padded patch without its ring, hence the + 1 in both indices.
    std::array<float, kCount> templ{};
    float mean = 0.0F;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            float value = padded[static_cast<std::size_t>((y + 1) * kPadded + x + 1)];
            templ[static_cast<std::size_t>(y * kSide + x)] = value;
            mean += value;
        }
    }
    mean /= kCount;
    float variance = 0.0F;
    for (float& value : templ) {
        value -= mean;
        variance += value * value;
    }
    // Flat means a standard deviation under 5 gray levels. Refusing it here also keeps the
    // division below away from zero.
    if (variance < 25.0F * kCount) {
        return std::nullopt;
    }
    // Scales the template to unit variance. With the mean removed as well, brightness and contrast
    // differences between picture and camera drop out.
    float norm = 1.0F / std::sqrt(variance / kCount);
    std::array<float, kCount> gx{};
    std::array<float, kCount> gy{};
    float hxx = 0.0F;
    float hxy = 0.0F;
    float hyy = 0.0F;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            auto at = [&](int px, int py) { return padded[static_cast<std::size_t>(py * kPadded + px)]; };
            auto i = static_cast<std::size_t>(y * kSide + x);
            templ[i] *= norm;
            // Central differences around padded pixel (x + 1, y + 1), scaled like the template so
            // that gradients and errors share one unit.
            gx[i] = 0.5F * norm * (at(x + 2, y + 1) - at(x, y + 1));
            gy[i] = 0.5F * norm * (at(x + 1, y + 2) - at(x + 1, y));
            // The template stays fixed while the window moves, so this 2 by 2 matrix is summed
            // once and serves all iterations.
            hxx += gx[i] * gx[i];
            hxy += gx[i] * gy[i];
            hyy += gy[i] * gy[i];
        }
    }
    float determinant = hxx * hyy - hxy * hxy;
    // Both eigenvalues clearly above zero: a corner, not an edge.
    float trace = hxx + hyy;
    // Eigenvalues of 50 to 1 pass with 0.019, while 100 to 1 fail with 0.0098: along an edge the
    // shift could not be determined. Passing also means the determinant that the steps divide by
    // is above zero.
    if (!(determinant > 0.01F * trace * trace)) {
        return std::nullopt;
    }

    cv::Point2f position = start;
    std::array<float, kCount> window{};
    float correlation = 0.0F;
    for (int iteration = 0; iteration < kLockIterations; ++iteration) {
        int x0 = static_cast<int>(std::floor(position.x)) - kLockRadius;
        int y0 = static_cast<int>(std::floor(position.y)) - kLockRadius;
        // Interpolation reads one column and one row past the window, so x0 + kSide must itself be
        // a valid column, and likewise for rows.
        if (x0 < 0 || y0 < 0 || x0 + kSide >= frame.cols || y0 + kSide >= frame.rows) {
            return std::nullopt;
        }
        float fx = position.x - std::floor(position.x);
        float fy = position.y - std::floor(position.y);
        // All window pixels share the same fractional offset, so one set of bilinear weights
        // serves them all. At x = 20.25 the right-hand neighbours get a quarter of the weight.
        float w00 = (1.0F - fx) * (1.0F - fy);
        float w01 = fx * (1.0F - fy);
        float w10 = (1.0F - fx) * fy;
        float w11 = fx * fy;
        float windowMean = 0.0F;
        for (int y = 0; y < kSide; ++y) {
            const std::uint8_t* row0 = frame.ptr<std::uint8_t>(y0 + y) + x0;
            const std::uint8_t* row1 = frame.ptr<std::uint8_t>(y0 + y + 1) + x0;
            for (int x = 0; x < kSide; ++x) {
                float value = w00 * row0[x] + w01 * row0[x + 1] + w10 * row1[x] + w11 * row1[x + 1];
                window[static_cast<std::size_t>(y * kSide + x)] = value;
                windowMean += value;
            }
        }
        windowMean /= kCount;
        float windowVariance = 0.0F;
        for (float& value : window) {
            value -= windowMean;
            windowVariance += value * value;
        }
        // A uniform patch of frame has nothing to align and would make the normalisation divide by
        // nearly zero.
        if (windowVariance < 1.0F) {
            return std::nullopt;
        }
        float windowNorm = 1.0F / std::sqrt(windowVariance / kCount);
        float bx = 0.0F;
        float by = 0.0F;
        correlation = 0.0F;
        // One pass gathers the right-hand side of the normal equations and the correlation. Both
        // sides have zero mean and unit variance, so the averaged product is 1 for a perfect
        // match.
        for (std::size_t i = 0; i < window.size(); ++i) {
            float value = window[i] * windowNorm;
            float error = value - templ[i];
            bx += gx[i] * error;
            by += gy[i] * error;
            correlation += value * templ[i];
        }
        correlation /= kCount;
        // Solves the 2 by 2 system by Cramer's rule.
        float dx = (hyy * bx - hxy * by) / determinant;
        float dy = (hxx * by - hxy * bx) / determinant;
        // The step was solved for the template, so the window moves by its inverse, which for a
        // translation is the negative.
        position -= cv::Point2f(dx, dy);
        cv::Point2f shift = position - start;
        // Measured from the start, not from the last step, so small steps cannot add up to a long
        // walk. Negated to refuse NaN as well.
        if (!(shift.dot(shift) <= kLockMaxShift * kLockMaxShift)) {
            return std::nullopt;
        }
        if (dx * dx + dy * dy < 1e-4F) {
            break;
        }
    }
    // The value was measured before the last step. Running out of iterations does not refuse a
    // point by itself; this comparison decides.
    if (correlation < kLockMinCorrelation) {
        return std::nullopt;
    }
    return Lock{position, correlation};
}

// The homography leads from the working picture to the image that was passed in. Tried counts the
// corners inside that image, locked or not.
struct LockedFit {
    cv::Matx33d homography;
    int tried = 0;
    int inliers = 0;
};

// Picks the level's corners that `homography` puts inside the frame, locks each onto the picture and
// fits the homography of those that locked. Nullopt when too few lock or agree.
std::optional<LockedFit> LockTarget(const cv::Mat& frame, const TargetFeatures& features,
                                    const cv::Matx33d& homography) {
    // Chosen for the image at hand, so a halved frame tends to use a coarser picture level than
    // the full one.
    int levelIndex = LevelFor(features, homography);
    const TrackingLevel& level = features.levels[static_cast<std::size_t>(levelIndex)];
    cv::Matx33d frameToWorking = homography.inv();
    std::vector<cv::Point2f> targetPoints;
    std::vector<cv::Point2f> framePoints;
    int tried = 0;
    // Corners are taken in stored order until enough fall inside the frame; those outside do not
    // use up the quota.
    for (const cv::Point2f& corner : level.corners) {
        if (tried >= kTrackPoints) {
            break;
        }
        cv::Point2f start = Map(homography, corner);
        if (start.x < 0.0F || start.y < 0.0F || start.x >= static_cast<float>(frame.cols) ||
            start.y >= static_cast<float>(frame.rows)) {
            continue;
        }
        // Counted before the lock, so corners that fail to lock, such as covered ones, lower the
        // inlier share tested at the end.
        ++tried;
        if (std::optional<Lock> lock = LockPoint(frame, level, levelIndex, frameToWorking, start)) {
            // The two lists stay parallel: findHomography pairs them by position.
            targetPoints.push_back(corner);
            framePoints.push_back(lock->position);
        }
    }
    if (static_cast<int>(targetPoints.size()) < kMinTrackInliers) {
        return std::nullopt;
    }
    cv::Mat mask;
    // A point can lock onto similar texture nearby, so the fit has to outvote such points instead
    // of averaging them in.
    cv::Mat fitted =
        cv::findHomography(targetPoints, framePoints, cv::RANSAC, kTrackingReprojection, mask, 500, 0.995);
    if (fitted.empty()) {
        return std::nullopt;
    }
    int inliers = cv::countNonZero(mask);
    if (inliers < kMinTrackInliers ||
        static_cast<float>(inliers) < kMinTrackInlierShare * static_cast<float>(tried)) {
        return std::nullopt;
    }
    return LockedFit{cv::Matx33d(fitted), tried, inliers};
}

}  // namespace

// ---- the engine ----

Result<Image> OpenCvImageTrackingEngine::DecodeImage(std::span<const std::uint8_t> bytes) {
    return OpenCvPictureCodec().Decode(bytes);
}

Result<ImageTarget> OpenCvImageTrackingEngine::CreateImageTarget(const ImageTargetParameters& parameters) {
    const Image& image = parameters.image;
    if (image.empty()) {
        return Error{"cannot create an image target from an empty picture"};
    }
    if (image.width > kMaxPictureSide || image.height > kMaxPictureSide) {
        return Error{fmt::format("cannot create an image target from a {}x{} picture (at most {} a side)",
                                 image.width, image.height, kMaxPictureSide)};
    }
    // Infinity is greater than zero, so finiteness is tested separately.
    if (!std::isfinite(parameters.scale) || !(parameters.scale > 0.0F)) {
        return Error{"cannot create an image target with a scale that is not positive"};
    }
    Result<TargetFeatures> features = BuildTargetFeatures(image);
    if (!features) {
        return Error{fmt::format("cannot create image target {}: {}", parameters.name, features.error())};
    }
    ImageTarget target;
    // Taken after all checks, so a refused picture uses up no id. Both creation paths share the
    // counter, which keeps ids distinct within one engine; the tracker identifies targets by them.
    target.runtimeId = m_nextRuntimeId++;
    target.name = parameters.name;
    target.uid = parameters.uid;
    target.metadata = parameters.metadata;
    target.scale = parameters.scale;
    target.images.push_back(std::make_shared<const Image>(image));
    target.model = std::make_shared<const OpenCvTargetModel>(std::move(features).value());
    return target;
}

Result<ImageTarget> OpenCvImageTrackingEngine::CreateImageTargetFromData(std::span<const std::uint8_t> data) {
    Result<TargetData> decoded = DecodeTargetData(data);
    if (!decoded) {
        return Error{fmt::format("cannot create an image target from target data: {}", decoded.error())};
    }
    TargetData& fields = decoded.value();
    ImageTarget target;
    target.runtimeId = m_nextRuntimeId++;
    target.name = std::move(fields.name);
    target.uid = std::move(fields.uid);
    target.metadata = std::move(fields.metadata);
    target.scale = fields.scale;
    // Must come before the next line, which moves the features that this picture is built from.
    // The target's image is therefore the working picture, not the source picture.
    target.images.push_back(std::make_shared<const Image>(WorkingPictureImage(fields.features)));
    target.model = std::make_shared<const OpenCvTargetModel>(std::move(fields.features));
    return target;
}

Result<std::vector<std::uint8_t>> OpenCvImageTrackingEngine::EncodeTargetData(const ImageTarget& target) {
    // The cast gives null for a target without a model as well as for one of another type.
    auto model = std::dynamic_pointer_cast<const OpenCvTargetModel>(target.model);
    if (!model) {
        return Error{fmt::format("target {} was not made by this engine", target.name)};
    }
    // Qualified because the member function of the same name would hide the free one.
    return sheetlens::EncodeTargetData(
        TargetData{target.name, target.uid, target.metadata, target.scale, model->Features()});
}

// ---- the tracker's state ----

struct LoadedTarget {
    int runtimeId = 0;
    std::string name;
    float scale = 1.0F;
    // Shared ownership keeps the features alive even if the caller drops the ImageTarget after
    // loading it.
    std::shared_ptr<const OpenCvTargetModel> model;
};

// Lives from a successful recognition until a frame in which neither following nor recognition
// finds it, or until no pose fits its corners.
struct Track {
    int runtimeId = 0;
    // Points into State::loaded, so a target's tracks must be erased before the target is.
    const LoadedTarget* loaded = nullptr;
    // Working picture to frame, as locked in the latest frame (unfiltered).
    cv::Matx33d homography;
    // Smooths the reported corners only; the homography stays unfiltered, so the next frame's
    // search does not start from a lagging position.
    OneEuroFilter filter;
    int inliers = 0;
    bool recognised = false;
    // Set when following failed in this frame; recognition then gets one chance to find it again.
    bool degraded = false;
};

// Everything that lasts between frames. The track homographies and previousPyramid belong to the
// same frame and must be replaced or dropped together, since Follow reads points of one out of the
// other.
struct OpenCvImageTracker::State {
    OpenCvTrackingSettings settings;
    // Stable addresses: tracks point at their loaded target.
    std::vector<std::unique_ptr<LoadedTarget>> loaded;
    // Holds the same targets as loaded; AddTarget and RemoveTarget change both.
    DescriptorIndex index;
    cv::Ptr<cv::ORB> orb;

    cv::Mat frame;
    double time = 0.0;
    // Starts as true, so that ProcessFrame before any frame returns the empty observations.
    bool processed = true;
    std::vector<cv::Mat> pyramid;
    std::vector<cv::Mat> previousPyramid;
    // Halved copies of the frame for coarse locks; made on demand.
    std::vector<cv::Mat> halved;

    std::vector<Track> tracks;
    std::vector<TargetObservation> observations;
    int framesSinceRecognition = 0;
    // The runtime id of the target that serves as origin, 0 while none is chosen.
    int originId = 0;
    glm::mat4 cameraPose{1.0F};

    const LoadedTarget* Find(int runtimeId) const {
        for (const auto& target : loaded) {
            if (target->runtimeId == runtimeId) {
                return target.get();
            }
        }
        return nullptr;
    }

    void BuildPyramid() {
        // Empty means not yet built for this frame, so Process can ask twice and pay once. The
        // final argument stores the derivatives that the flow would otherwise compute again.
        if (pyramid.empty()) {
            cv::buildOpticalFlowPyramid(frame, pyramid, cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                                        true);
        }
    }

    // ---- tracking ----

    // Follows a track into the current frame: flow from the previous frame, then a lock onto the picture.
    bool Follow(Track& track) {
        const TargetFeatures& features = track.loaded->model->Features();
        int levelIndex = LevelFor(features, track.homography);
        const TrackingLevel& level = features.levels[static_cast<std::size_t>(levelIndex)];
        std::vector<cv::Point2f> targetPoints;
        std::vector<cv::Point2f> previousPoints;
        for (const cv::Point2f& corner : level.corners) {
            if (static_cast<int>(targetPoints.size()) >= kTrackPoints) {
                break;
            }
            // The starting points are picture corners placed by the last fit, not the last flow
            // results, so flow errors do not build up from frame to frame.
            cv::Point2f point = Map(track.homography, corner);
            if (point.x >= 0.0F && point.y >= 0.0F && point.x < static_cast<float>(frame.cols) &&
                point.y < static_cast<float>(frame.rows)) {
                targetPoints.push_back(corner);
                previousPoints.push_back(point);
            }
        }
        if (static_cast<int>(targetPoints.size()) < kMinTrackInliers) {
            return false;
        }
        // The flow call reads this as its first guess because of OPTFLOW_USE_INITIAL_FLOW, so it
        // needs the previous positions, that is, no motion.
        std::vector<cv::Point2f> points = previousPoints;
        std::vector<std::uint8_t> status;
        std::vector<float> errors;
        cv::calcOpticalFlowPyrLK(previousPyramid, pyramid, previousPoints, points, status, errors,
                                 cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03),
                                 cv::OPTFLOW_USE_INITIAL_FLOW);
        std::vector<cv::Point2f> flowTarget;
        std::vector<cv::Point2f> flowFrame;
        for (std::size_t i = 0; i < status.size(); ++i) {
            // Points whose flow was lost leave both lists, which keeps the pairs aligned.
            if (status[i] != 0) {
                flowTarget.push_back(targetPoints[i]);
                flowFrame.push_back(points[i]);
            }
        }
        if (static_cast<int>(flowTarget.size()) < kMinTrackInliers) {
            return false;
        }
        // Only a starting place for LockTarget, so a wider 3-pixel tolerance will do; the accuracy
        // comes from the lock.
        cv::Mat flowHomography =
            cv::findHomography(flowTarget, flowFrame, cv::RANSAC, 3.0, cv::noArray(), 500, 0.995);
        if (flowHomography.empty()) {
            return false;
        }
        std::optional<LockedFit> locked = LockTarget(frame, features, cv::Matx33d(flowHomography));
        if (!locked || !Plausible(locked->homography, features, frame.size())) {
            return false;
        }
        // The track changes only on success. After a failure it is degraded, and then Recognise
        // overwrites the old homography or Process drops the track.
        track.homography = locked->homography;
        track.inliers = locked->inliers;
        return true;
    }

    // ---- recognition ----

    cv::Mat RecognitionMask() const {
        // 255 lets the detector search, 0 shuts it out. Masking followed pictures leaves the
        // limited number of features to what is still missing.
        cv::Mat mask(frame.size(), CV_8UC1, cv::Scalar(255));
        for (const Track& track : tracks) {
            // A degraded track's place stays open, as its picture is most likely still near there.
            if (track.degraded) {
                continue;
            }
            std::array<glm::vec2, 4> corners =
                SourceCorners(track.homography, track.loaded->model->Features());
            std::vector<cv::Point> polygon;
            for (const glm::vec2& corner : corners) {
                // Corners of a marker seen up close may lie far off the frame; keep them in int range.
                polygon.emplace_back(static_cast<int>(std::lround(std::clamp(corner.x, -1e5F, 1e5F))),
                                     static_cast<int>(std::lround(std::clamp(corner.y, -1e5F, 1e5F))));
            }
            // This fill needs a convex outline, which Plausible has checked for the tracks that
            // get here.
            cv::fillConvexPoly(mask, polygon, cv::Scalar(0));
        }
        return mask;
    }

    // Verifies that the matched target is in the frame: a RANSAC homography on the matches, then the
    // picture locked onto the frame.
    std::optional<LockedFit> Verify(const LoadedTarget& target, const std::vector<DescriptorMatch>& matches,
                                    const std::vector<cv::KeyPoint>& keypoints) {
        const TargetFeatures& features = target.model->Features();
        std::vector<cv::Point2f> targetPoints;
        std::vector<cv::Point2f> framePoints;
        // The keypoint field indexes the target's own keypoints, the query field those of the
        // current frame.
        for (const DescriptorMatch& match : matches) {
            targetPoints.push_back(features.keypoints[static_cast<std::size_t>(match.keypoint)].pt);
            framePoints.push_back(keypoints[static_cast<std::size_t>(match.query)].pt);
        }
        cv::Mat mask;
        cv::Mat found = cv::findHomography(targetPoints, framePoints, cv::RANSAC, kRecognitionReprojection,
                                           mask, 2000, 0.995);
        if (found.empty() || cv::countNonZero(mask) < kMinRecognitionInliers) {
            return std::nullopt;
        }
        cv::Matx33d homography(found);
        // Cheap next to the locking below, and it stops chance matches that happen to agree on an
        // impossible view.
        if (!Plausible(homography, features, frame.size())) {
            return std::nullopt;
        }
        // Coarse to fine: a lock on a halved frame catches twice the error, and each level's fit starts
        // the next one close enough. Full resolution gets a second round, which more corners pass.
        std::optional<LockedFit> locked;
        // Runs over 2, 1, 0, -1, which the clamp below turns into frame levels 2, 1, 0, 0.
        for (int frameLevel = kCoarsestLockLevel; frameLevel >= -1; --frameLevel) {
            int level = std::max(frameLevel, 0);
            const cv::Mat& image = FrameLevel(level);
            cv::Matx33d toLevel = ToFrameLevel(level);
            // Extends the mapping into the halved frame: a point at frame pixel 40 is looked for
            // at pixel 10 on level 2.
            std::optional<LockedFit> next = LockTarget(image, features, toLevel * homography);
            if (!next) {
                // A failed coarse level is skipped, and the next finer one starts from the same
                // homography. At full resolution the loop ends: a failed first round leaves no
                // result, a failed second round keeps the first one's.
                if (level == 0) {
                    break;
                }
                continue;
            }
            // Back to full-frame pixels, the unit in which homography is kept between levels.
            cv::Matx33d refined = toLevel.inv() * next->homography;
            if (!Plausible(refined, features, frame.size())) {
                break;
            }
            homography = refined;
            // Coarse fits serve only as starting points; a target counts as found once it has
            // locked at full resolution.
            if (level == 0) {
                locked = LockedFit{refined, next->tried, next->inliers};
            }
        }
        return locked;
    }

    // The frame halved `level` times (0: the frame itself), made on first use in a frame.
    const cv::Mat& FrameLevel(int level) {
        if (level == 0) {
            return frame;
        }
        // Entry 0 holds level 1. Asking for level 2 first fills both entries, each halved from the
        // one before. A returned reference may dangle once a later call adds an entry.
        while (static_cast<int>(halved.size()) < level) {
            cv::Mat smaller;
            cv::pyrDown(halved.empty() ? frame : halved.back(), smaller);
            halved.push_back(smaller);
        }
        return halved[static_cast<std::size_t>(level - 1)];
    }

    // Looks for loaded targets that are not tracked (and for degraded tracks), taking as many as the
    // setting still allows.
    void Recognise() {
        int following = 0;
        for (const Track& track : tracks) {
            following += track.degraded ? 0 : 1;
        }
        // Settings outside 1 to 4 are pulled into that range, here and again in Process.
        int maxTargets = std::clamp(settings.maxSimultaneousTargets, 1, kMaxTargets);
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        // With nothing followed, the empty mask means the whole frame is searched.
        orb->detectAndCompute(frame, following > 0 ? RecognitionMask() : cv::Mat(), keypoints, descriptors);
        std::vector<DescriptorMatch> matches = index.Match(descriptors, kMatchMaxDistance, kMatchRatio);

        // Votes per target, best first; ties by runtime id so that results do not depend on load order.
        std::vector<std::pair<int, int>> votes;
        // Brings each target's matches together, so the loop below can count them as runs.
        std::sort(matches.begin(), matches.end(),
                  [](const DescriptorMatch& a, const DescriptorMatch& b) { return a.target < b.target; });
        for (std::size_t i = 0; i < matches.size();) {
            std::size_t end = i;
            while (end < matches.size() && matches[end].target == matches[i].target) {
                ++end;
            }
            // With 10 matches for target 3 and 5 for target 7, only target 3 gets an entry.
            if (static_cast<int>(end - i) >= kMinVotes) {
                votes.emplace_back(matches[i].target, static_cast<int>(end - i));
            }
            i = end;
        }
        // Counts of 9 for id 2, 14 for id 5 and 9 for id 1 are tried in the order 5, 1, 2.
        std::sort(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });

        // Bounds the costly Verify calls: with room for 4 and 3 followed, at most 1 + 2 = 3
        // candidates are checked.
        int verifications = maxTargets - following + kExtraCandidates;
        for (const auto& [runtimeId, count] : votes) {
            if (following >= maxTargets || verifications <= 0) {
                break;
            }
            auto existing = std::find_if(tracks.begin(), tracks.end(), [id = runtimeId](const Track& track) {
                return track.runtimeId == id;
            });
            // Already followed in this frame; it is passed over without using up a verification.
            if (existing != tracks.end() && !existing->degraded) {
                continue;
            }
            const LoadedTarget* target = Find(runtimeId);
            if (target == nullptr) {
                continue;
            }
            // Charged before the outcome is known, so failing candidates use up the budget too.
            --verifications;
            std::vector<DescriptorMatch> own;
            std::copy_if(matches.begin(), matches.end(), std::back_inserter(own),
                         [id = runtimeId](const DescriptorMatch& match) { return match.target == id; });
            std::optional<LockedFit> locked = Verify(*target, own, keypoints);
            if (!locked) {
                continue;
            }
            if (existing != tracks.end()) {
                // Found again while following failed: the listeners see it tracked throughout, but the
                // filter starts afresh, since the marker may have jumped.
                existing->degraded = false;
                existing->filter.Reset();
                existing->homography = locked->homography;
                existing->inliers = locked->inliers;
                existing->recognised = true;
            } else {
                Track track;
                track.runtimeId = runtimeId;
                track.loaded = target;
                track.homography = locked->homography;
                track.filter = OneEuroFilter(settings.filter);
                track.inliers = locked->inliers;
                track.recognised = true;
                // May move the vector's storage, which makes existing invalid; it is not used
                // after this.
                tracks.push_back(std::move(track));
            }
            ++following;
        }
    }

    // ---- observations and poses ----

    void Observe() {
        observations.clear();
        // Made anew from the frame's size, so the camera model fits after a change of resolution.
        CameraIntrinsics camera =
            CameraIntrinsics::FromHorizontalFov(frame.cols, frame.rows, settings.horizontalFovDegrees);
        std::vector<glm::mat4> poses;
        // Advanced by hand, because erasing a track already yields the next one.
        for (auto track = tracks.begin(); track != tracks.end();) {
            const TargetFeatures& features = track->loaded->model->Features();
            std::array<glm::vec2, 4> corners = SourceCorners(track->homography, features);
            std::array<float, 8> values{};
            for (std::size_t i = 0; i < 4; ++i) {
                values[2 * i] = corners[i].x;
                values[2 * i + 1] = corners[i].y;
            }
            // Filters the eight corner coordinates in place, with the frame's time rather than a
            // frame count, so uneven frame spacing is taken into account.
            track->filter.Filter(values, time);
            for (std::size_t i = 0; i < 4; ++i) {
                corners[i] = glm::vec2(values[2 * i], values[2 * i + 1]);
            }
            std::optional<glm::mat4> pose = PoseFromCorners(
                corners, TargetExtent::Of(features.sourceWidth, features.sourceHeight, track->loaded->scale),
                camera);
            // Without a pose there is nothing to report, and the track is dropped at once; the
            // target has to be recognised anew.
            if (!pose) {
                track = tracks.erase(track);
                continue;
            }
            TargetObservation observation;
            observation.runtimeId = track->runtimeId;
            observation.name = track->loaded->name;
            observation.corners = corners;
            observation.pose = *pose;
            observation.inliers = track->inliers;
            observation.recognised = track->recognised;
            observations.push_back(std::move(observation));
            ++track;
        }
        // Runs after the loop because it rewrites the poses relative to one target, which may be
        // any of them.
        ApplyOrigin();
    }

    void ApplyOrigin() {
        // With another origin setting the poses stay relative to the camera, whose own pose is
        // then the identity.
        if (settings.origin != PoseOrigin::Target) {
            cameraPose = glm::mat4(1.0F);
            return;
        }
        // The origin target has been unloaded, so a new one may be chosen.
        if (originId != 0 && Find(originId) == nullptr) {
            originId = 0;
        }
        if (originId == 0) {
            // A named origin is looked up among the loaded targets, seen or not, and an unknown
            // name leaves 0. Without a name, the first observed target becomes the origin and
            // keeps that role, even out of view, until it is unloaded.
            if (!settings.originTarget.empty()) {
                for (const auto& target : loaded) {
                    if (target->name == settings.originTarget) {
                        originId = target->runtimeId;
                        break;
                    }
                }
            } else if (!observations.empty()) {
                originId = observations.front().runtimeId;
            }
        }
        // While the origin is out of view, cameraPose keeps its last value, and the other targets
        // are placed with that.
        for (const TargetObservation& observation : observations) {
            if (observation.runtimeId == originId) {
                // The inverse of a rigid pose: rotation transposed, translation turned back.
                cameraPose = glm::affineInverse(observation.pose);
            }
        }
        // A second loop, because cameraPose must be settled before any pose is rewritten. The
        // product goes from target to camera to origin; the origin itself gets an exact identity,
        // free of rounding.
        for (TargetObservation& observation : observations) {
            observation.pose =
                observation.runtimeId == originId ? glm::mat4(1.0F) : cameraPose * observation.pose;
        }
    }

    // ---- one frame ----

    void Process() {
        for (Track& track : tracks) {
            track.recognised = false;
            track.degraded = false;
        }
        if (!tracks.empty()) {
            BuildPyramid();
            for (Track& track : tracks) {
                // Without a previous pyramid there is nothing to flow from, so the track goes
                // straight to recognition.
                track.degraded = previousPyramid.empty() || !Follow(track);
            }
        }
        int following = 0;
        bool anyDegraded = false;
        for (const Track& track : tracks) {
            following += track.degraded ? 0 : 1;
            anyDegraded = anyDegraded || track.degraded;
        }
        int maxTargets = std::clamp(settings.maxSimultaneousTargets, 1, kMaxTargets);
        ++framesSinceRecognition;
        // With an interval of 10 and one target followed, the search for more runs on every tenth
        // frame; with none followed, on each frame.
        bool due = following == 0 || framesSinceRecognition >= std::max(1, settings.recognitionInterval);
        // A degraded track overrides both the interval and the target limit, since waiting would
        // lose it. For new targets there must be room as well.
        if (index.Size() > 0 && (anyDegraded || (following < maxTargets && due))) {
            framesSinceRecognition = 0;
            Recognise();
        }
        // Degraded tracks that Recognise did not restore end here, before Observe could report
        // their outdated position.
        std::erase_if(tracks, [](const Track& track) { return track.degraded; });
        Observe();
        // Tested after Observe, which may drop tracks. A track recognised just now needs this
        // frame's pyramid for the next Follow, even if nothing was followed before.
        if (!tracks.empty()) {
            BuildPyramid();
            previousPyramid = std::move(pyramid);
        } else {
            previousPyramid.clear();
        }
        // A moved-from vector has no promised content, and BuildPyramid relies on emptiness.
        pyramid.clear();
    }
};

// ---- the tracker's interface ----

OpenCvImageTracker::OpenCvImageTracker(OpenCvTrackingSettings settings) : m_state(std::make_unique<State>()) {
    m_state->settings = std::move(settings);
    // Reads the stored settings, because the parameter has just been moved from. At least 100
    // features are requested, whatever the setting says.
    m_state->orb = cv::ORB::create(std::max(100, m_state->settings.frameFeatures), 1.2F, 8, 31, 0, 2,
                                   cv::ORB::HARRIS_SCORE, 31, 12);
}

// Defined here because State is complete only in this source, and unique_ptr needs the full type
// to delete it.
OpenCvImageTracker::~OpenCvImageTracker() = default;

void OpenCvImageTracker::SetFrame(const CameraFrame& frame) {
    const Image& image = frame.image;
    // Rows must be packed without padding, four bytes a pixel.
    if (image.format != PixelFormat::Rgba8 || image.empty() ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        // An unusable picture still counts as a new frame: ProcessFrame finds it empty and clears
        // tracks and observations instead of repeating old ones.
        m_state->frame.release();
        m_state->time = frame.time;
        m_state->processed = false;
        return;
    }
    // A view on the caller's pixels, which are only read; the cast is there because cv::Mat takes
    // no const pointer. The conversion writes to the tracker's own frame.
    cv::Mat view(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
    try {
        cv::cvtColor(view, m_state->frame, cv::COLOR_RGBA2GRAY);
    } catch (const std::exception&) {
        m_state->frame.release();
    }
    m_state->time = frame.time;
    m_state->processed = false;
}

void OpenCvImageTracker::SetGrayFrame(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                                      double time) {
    m_state->time = time;
    m_state->processed = false;
    // The stride is in bytes, which for one-byte pixels must be at least the width.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width)) {
        m_state->frame.release();
        return;
    }
    // Copied, so the caller may reuse its buffer as soon as this returns.
    cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(pixels), stride).copyTo(m_state->frame);
}

const std::vector<TargetObservation>& OpenCvImageTracker::ProcessFrame() {
    State& state = *m_state;
    // A second call for the same frame returns the same list, without moving filters or counters
    // forward.
    if (state.processed) {
        return state.observations;
    }
    state.processed = true;
    // Both caches were made from an earlier frame and would otherwise be taken for this one's.
    state.pyramid.clear();
    state.halved.clear();
    // The first entry is the full-size image. Flow cannot compare frames of different sizes, so
    // the tracks go, but the new frame is still searched for targets.
    bool sizeChanged =
        !state.previousPyramid.empty() && state.previousPyramid.front().size() != state.frame.size();
    if (state.frame.empty() || sizeChanged) {
        state.tracks.clear();
        state.previousPyramid.clear();
    }
    if (state.frame.empty()) {
        state.observations.clear();
        return state.observations;
    }
    try {
        state.Process();
    } catch (const std::exception&) {
        // An OpenCV failure on a frame loses what was tracked rather than leaving half-updated tracks.
        state.tracks.clear();
        state.observations.clear();
        state.previousPyramid.clear();
    }
    return state.observations;
}

const std::vector<TargetObservation>& OpenCvImageTracker::Observations() const {
    return m_state->observations;
}

// Loaded targets, the chosen origin and the last observations remain. With no tracks left, the
// next usable frame runs recognition whatever the interval.
void OpenCvImageTracker::ResetTracking() {
    m_state->tracks.clear();
    m_state->previousPyramid.clear();
    m_state->framesSinceRecognition = 0;
}

glm::mat4 OpenCvImageTracker::CameraPose() const {
    return m_state->cameraPose;
}

const OpenCvTrackingSettings& OpenCvImageTracker::Settings() const {
    return m_state->settings;
}

std::size_t OpenCvImageTracker::LoadedTargetCount() const {
    return m_state->loaded.size();
}

bool OpenCvImageTracker::AddTarget(const ImageTarget& target) {
    auto model = std::dynamic_pointer_cast<const OpenCvTargetModel>(target.model);
    // Refuses a target whose model is of another type or missing, and an id that is already
    // loaded, which would otherwise be matched and tracked twice.
    if (!model || m_state->Find(target.runtimeId) != nullptr) {
        return false;
    }
    auto loaded = std::make_unique<LoadedTarget>();
    loaded->runtimeId = target.runtimeId;
    loaded->name = target.name;
    // Zero, negative and NaN scales all fail the comparison and become 1.
    loaded->scale = target.scale > 0.0F ? target.scale : 1.0F;
    loaded->model = model;
    m_state->index.Add(target.runtimeId, model);
    m_state->loaded.push_back(std::move(loaded));
    return true;
}

bool OpenCvImageTracker::RemoveTarget(const ImageTarget& target) {
    State& state = *m_state;
    auto found = std::find_if(state.loaded.begin(), state.loaded.end(), [&target](const auto& loaded) {
        return loaded->runtimeId == target.runtimeId;
    });
    if (found == state.loaded.end()) {
        return false;
    }
    // Tracks hold plain pointers to the loaded target, so they go before it does. An origin that
    // pointed to it is reset in the next ApplyOrigin.
    std::erase_if(state.tracks,
                  [&target](const Track& track) { return track.runtimeId == target.runtimeId; });
    // Removed at once, so that Observations does not report an unloaded target until the next
    // frame.
    std::erase_if(state.observations, [&target](const TargetObservation& observation) {
        return observation.runtimeId == target.runtimeId;
    });
    state.index.Remove(target.runtimeId);
    state.loaded.erase(found);
    return true;
}

std::vector<TrackedTarget> OpenCvImageTracker::DetectTargets() {
    std::vector<TrackedTarget> tracked;
    // Processes the frame if that has not happened yet, so calling this along with ProcessFrame
    // does no double work.
    for (const TargetObservation& observation : ProcessFrame()) {
        tracked.push_back({observation.runtimeId, observation.pose});
    }
    return tracked;
}

}  // namespace sheetlens
