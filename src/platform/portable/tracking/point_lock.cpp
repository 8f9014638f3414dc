#include "platform/portable/tracking/point_lock.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/portable/tracking/homography_geometry.h"

namespace sheetlens {
namespace {

// Half the side of the window that locks a point onto the picture (13x13 pixels).
constexpr int kLockRadius = 6;
constexpr int kLockIterations = 8;
// A locked point whose window correlates less with the picture is not on it (occluded, off the edge).
constexpr float kLockMinCorrelation = 0.75F;
// A lock that wanders further than this from its start found some other corner.
constexpr float kLockMaxShift = 3.0F;

}  // namespace

// Bilinear, clamped to the picture; written so that a NaN lands on the border, not in a cast.
namespace {

float Sample(const cv::Mat& image, float x, float y) {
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

}  // namespace

// Aligns the frame around `start` with the picture seen through `frameToWorking`, by inverse-
// compositional Lucas-Kanade on translation with gain and bias normalised. The template comes from the
// picture itself, not from an earlier frame, so a tracked target does not drift. Nullopt when the window
// leaves the frame, the picture is flat there, or the lock does not converge.
std::optional<Lock> LockPoint(const cv::Mat& frame, const TrackingLevel& level, int levelIndex,
                              const cv::Matx33d& frameToWorking, cv::Point2f start) {
    constexpr int kSide = 2 * kLockRadius + 1;
    constexpr int kPadded = kSide + 2;
    constexpr int kCount = kSide * kSide;
    float margin = kLockRadius + kLockMaxShift + 2.0F;
    // Negated, so that a start a degenerate homography made NaN is refused too.
    if (!(start.x >= margin && start.y >= margin &&
          start.x <= static_cast<float>(frame.cols) - 1.0F - margin &&
          start.y <= static_cast<float>(frame.rows) - 1.0F - margin)) {
        return std::nullopt;
    }
    // Levels come from cv::pyrDown: level pixel x sits on working pixel x * 2^level.
    float toLevel = std::ldexp(1.0F, -levelIndex);
    // The window's homogeneous picture coordinates step by the homography's columns, sparing a full
    // product per pixel.
    const cv::Matx33d& h = frameToWorking;
    std::array<float, kPadded * kPadded> padded{};
    for (int y = 0; y < kPadded; ++y) {
        double fy = static_cast<double>(start.y + static_cast<float>(y - kLockRadius - 1));
        double fx = static_cast<double>(start.x + static_cast<float>(-kLockRadius - 1));
        double u = h(0, 0) * fx + h(0, 1) * fy + h(0, 2);
        double v = h(1, 0) * fx + h(1, 1) * fy + h(1, 2);
        double w = h(2, 0) * fx + h(2, 1) * fy + h(2, 2);
        for (int x = 0; x < kPadded; ++x) {
            double inverse = static_cast<double>(toLevel) / w;
            padded[static_cast<std::size_t>(y * kPadded + x)] =
                Sample(level.picture, static_cast<float>(u * inverse), static_cast<float>(v * inverse));
            u += h(0, 0);
            v += h(1, 0);
            w += h(2, 0);
        }
    }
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
    if (variance < 25.0F * kCount) {
        return std::nullopt;
    }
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
            gx[i] = 0.5F * norm * (at(x + 2, y + 1) - at(x, y + 1));
            gy[i] = 0.5F * norm * (at(x + 1, y + 2) - at(x + 1, y));
            hxx += gx[i] * gx[i];
            hxy += gx[i] * gy[i];
            hyy += gy[i] * gy[i];
        }
    }
    float determinant = hxx * hyy - hxy * hxy;
    // Both eigenvalues clearly above zero: a corner, not an edge.
    float trace = hxx + hyy;
    if (!(determinant > 0.01F * trace * trace)) {
        return std::nullopt;
    }

    cv::Point2f position = start;
    std::array<float, kCount> window{};
    float correlation = 0.0F;
    for (int iteration = 0; iteration < kLockIterations; ++iteration) {
        int x0 = static_cast<int>(std::floor(position.x)) - kLockRadius;
        int y0 = static_cast<int>(std::floor(position.y)) - kLockRadius;
        if (x0 < 0 || y0 < 0 || x0 + kSide >= frame.cols || y0 + kSide >= frame.rows) {
            return std::nullopt;
        }
        float fx = position.x - std::floor(position.x);
        float fy = position.y - std::floor(position.y);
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
        if (windowVariance < 1.0F) {
            return std::nullopt;
        }
        float windowNorm = 1.0F / std::sqrt(windowVariance / kCount);
        float bx = 0.0F;
        float by = 0.0F;
        correlation = 0.0F;
        for (std::size_t i = 0; i < window.size(); ++i) {
            float value = window[i] * windowNorm;
            float error = value - templ[i];
            bx += gx[i] * error;
            by += gy[i] * error;
            correlation += value * templ[i];
        }
        correlation /= kCount;
        float dx = (hyy * bx - hxy * by) / determinant;
        float dy = (hxx * by - hxy * bx) / determinant;
        position -= cv::Point2f(dx, dy);
        cv::Point2f shift = position - start;
        if (!(shift.dot(shift) <= kLockMaxShift * kLockMaxShift)) {
            return std::nullopt;
        }
        if (dx * dx + dy * dy < 1e-4F) {
            break;
        }
    }
    if (correlation < kLockMinCorrelation) {
        return std::nullopt;
    }
    return Lock{position, correlation};
}

// Picks the level's corners that `homography` puts inside the frame, locks each onto the picture and
// fits the homography of those that locked. Nullopt when too few lock or agree.
std::optional<LockedFit> LockTarget(const cv::Mat& frame, const TargetFeatures& features,
                                    const cv::Matx33d& homography) {
    int levelIndex = LevelFor(features, homography);
    const TrackingLevel& level = features.levels[static_cast<std::size_t>(levelIndex)];
    cv::Matx33d frameToWorking = homography.inv();
    std::vector<cv::Point2f> targetPoints;
    std::vector<cv::Point2f> framePoints;
    int tried = 0;
    for (const cv::Point2f& corner : level.corners) {
        if (tried >= kTrackPoints) {
            break;
        }
        cv::Point2f start = Map(homography, corner);
        if (start.x < 0.0F || start.y < 0.0F || start.x >= static_cast<float>(frame.cols) ||
            start.y >= static_cast<float>(frame.rows)) {
            continue;
        }
        ++tried;
        if (std::optional<Lock> lock = LockPoint(frame, level, levelIndex, frameToWorking, start)) {
            targetPoints.push_back(corner);
            framePoints.push_back(lock->position);
        }
    }
    if (static_cast<int>(targetPoints.size()) < kMinTrackInliers) {
        return std::nullopt;
    }
    cv::Mat mask;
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

}  // namespace sheetlens
