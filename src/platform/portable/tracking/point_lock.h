#pragma once

// Locking points onto a target's picture: each point of the picture's own corners is aligned with the
// frame by inverse-compositional Lucas-Kanade, so that a tracked target is held to the picture itself
// rather than to an earlier frame and does not drift.

#include <optional>

#include <opencv2/core.hpp>

#include "platform/portable/tracking/target_features.h"

namespace sheetlens {

// Points followed per target and frame.
inline constexpr int kTrackPoints = 100;
// Tracking holds while this many locked points agree with one homography, and that many of those tried.
inline constexpr int kMinTrackInliers = 12;
inline constexpr float kMinTrackInlierShare = 0.3F;
inline constexpr double kTrackingReprojection = 2.0;

struct Lock {
    cv::Point2f position;
    float correlation = 0.0F;
};

// Aligns the frame around `start` with the picture seen through `frameToWorking`, by inverse-
// compositional Lucas-Kanade on translation with gain and bias normalised. Nullopt when the window
// leaves the frame, the picture is flat there, or the lock does not converge.
std::optional<Lock> LockPoint(const cv::Mat& frame, const TrackingLevel& level, int levelIndex,
                              const cv::Matx33d& frameToWorking, cv::Point2f start);

struct LockedFit {
    cv::Matx33d homography;
    int tried = 0;
    int inliers = 0;
};

// Picks the level's corners that `homography` puts inside the frame, locks each onto the picture and
// fits the homography of those that locked. Nullopt when too few lock or agree.
std::optional<LockedFit> LockTarget(const cv::Mat& frame, const TargetFeatures& features,
                                    const cv::Matx33d& homography);

}  // namespace sheetlens
