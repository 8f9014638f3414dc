#include "platform/portable/tracking/homography_geometry.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace sheetlens {

cv::Point2f Map(const cv::Matx33d& homography, const cv::Point2f& point) {
    cv::Vec3d mapped = homography * cv::Vec3d(point.x, point.y, 1.0);
    return {static_cast<float>(mapped[0] / mapped[2]), static_cast<float>(mapped[1] / mapped[2])};
}

// Working-picture coordinates of a source-picture point (both with pixel centres on whole numbers).
cv::Matx33d SourceToWorking(const TargetFeatures& features) {
    double kx = static_cast<double>(features.picture.cols) / features.sourceWidth;
    double ky = static_cast<double>(features.picture.rows) / features.sourceHeight;
    return {kx, 0.0, 0.5 * kx - 0.5, 0.0, ky, 0.5 * ky - 0.5, 0.0, 0.0, 1.0};
}

// Frame coordinates on the frame halved `level` times by cv::pyrDown, whose pixel x sits on pixel 2x of
// the level below.
cv::Matx33d ToFrameLevel(int level) {
    double scale = std::ldexp(1.0, -level);
    return {scale, 0.0, 0.0, 0.0, scale, 0.0, 0.0, 0.0, 1.0};
}

std::array<glm::vec2, 4> SourceCorners(const cv::Matx33d& workingToFrame, const TargetFeatures& features) {
    cv::Matx33d sourceToFrame = workingToFrame * SourceToWorking(features);
    // The outer edges of the picture's corner pixels.
    float right = static_cast<float>(features.sourceWidth) - 0.5F;
    float bottom = static_cast<float>(features.sourceHeight) - 0.5F;
    std::array<cv::Point2f, 4> source = {cv::Point2f(-0.5F, -0.5F), cv::Point2f(right, -0.5F),
                                         cv::Point2f(right, bottom), cv::Point2f(-0.5F, bottom)};
    std::array<glm::vec2, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
        cv::Point2f mapped = Map(sourceToFrame, source[i]);
        corners[i] = glm::vec2(mapped.x, mapped.y);
    }
    return corners;
}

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
    return std::sqrt(std::fabs(static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x));
}

// The tracking level whose pixels are closest in size to the frame's.
int LevelFor(const TargetFeatures& features, const cv::Matx33d& homography) {
    cv::Point2f centre(static_cast<float>(features.picture.cols) * 0.5F,
                       static_cast<float>(features.picture.rows) * 0.5F);
    double scale = LocalScale(homography, centre);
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
        if (!(a.x * b.y - a.y * b.x > 0.0F)) {
            return false;
        }
    }
    double area = QuadArea(corners);
    double frameArea = static_cast<double>(frame.width) * frame.height;
    if (!(area > kMinApparentSide * kMinApparentSide) || area > 50.0 * frameArea) {
        return false;
    }
    // Opposite sides may differ a lot under tilt, but not by an order of magnitude.
    for (std::size_t i = 0; i < 2; ++i) {
        float first = glm::length(corners[i + 1] - corners[i]);
        float opposite = glm::length(corners[(i + 3) % 4] - corners[(i + 2) % 4]);
        if (first > 8.0F * opposite || opposite > 8.0F * first) {
            return false;
        }
    }
    return true;
}

}  // namespace sheetlens
