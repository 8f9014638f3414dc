#pragma once

// Homographies between a target's pictures and a frame: mapping points, the picture's corners in the
// frame, the tracking level that matches the frame's scale, and whether a homography is one a picture
// seen by a pinhole camera can have.

#include <array>

#include <glm/vec2.hpp>
#include <opencv2/core.hpp>

#include "platform/portable/tracking/target_features.h"

namespace sheetlens {

// Smallest picture in the frame, as the square root of its area in pixels.
inline constexpr double kMinApparentSide = 24.0;

cv::Point2f Map(const cv::Matx33d& homography, const cv::Point2f& point);
// Working-picture coordinates of a source-picture point (both with pixel centres on whole numbers).
cv::Matx33d SourceToWorking(const TargetFeatures& features);
// Frame coordinates on the frame halved `level` times by cv::pyrDown, whose pixel x sits on pixel 2x of
// the level below.
cv::Matx33d ToFrameLevel(int level);
// The outer corners of the source picture in the frame, for a working-picture-to-frame homography.
std::array<glm::vec2, 4> SourceCorners(const cv::Matx33d& workingToFrame, const TargetFeatures& features);
double QuadArea(const std::array<glm::vec2, 4>& corners);
// Frame pixels per working-picture pixel around a working-picture point.
double LocalScale(const cv::Matx33d& homography, const cv::Point2f& point);
// The tracking level whose pixels are closest in size to the frame's.
int LevelFor(const TargetFeatures& features, const cv::Matx33d& homography);
// A homography that a picture seen from the front by a pinhole camera can have: its corners make a
// convex, clockwise quadrilateral of a sensible size, and it is not wildly perspective.
bool Plausible(const cv::Matx33d& homography, const TargetFeatures& features, const cv::Size& frame);

}  // namespace sheetlens
