/*
 * Scores a picture from 0 to 100 for how well its ORB features lend themselves to tracking, with a
 * written reason for each part of the score. The picture is turned to gray and shrunk to a common
 * size, and one detection pass feeds three measures: how many features there are, how evenly they
 * cover a grid, and how many resemble a feature elsewhere in the picture. These are multiplied as
 * weighted powers, so a weak part cannot be made up for by the others. Nothing is kept between
 * calls, and bad input or an OpenCV exception comes back as an error.
 */
#include "platform/portable/tracking/trackability_rating.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/portable/tracking/target_features.h"

namespace sheetlens {
namespace {

// An upper limit for ORB, far enough above kEnoughFeatures that it never keeps the count part from
// filling.
constexpr int kRatedFeatures = 1000;
// The side pictures are rated at, which the rating's thresholds were set for.
constexpr int kRatingSide = 512;
// Features at which the count part is full: well above what recognition needs from a partial view.
constexpr double kEnoughFeatures = 300.0;
constexpr int kGrid = 8;
// A cell with a single feature does not count as covered.
constexpr int kFeaturesPerCell = 2;
// Descriptors this close (bits of 256) match each other as readily as a view of themselves.
constexpr int kLookAlikeDistance = 40;
// Features closer than this (working pixels) are one corner found on two scales, not a repetition.
constexpr float kSameCorner = 10.0F;

double Part(double value) {
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

Result<TrackabilityRating> RateTrackability(const Image& picture) {
    // The byte count must match exactly because the matrix below wraps the pixels without knowing
    // their length. Widening before multiplying keeps large sizes from overflowing int.
    if (picture.format != PixelFormat::Rgba8 || picture.empty() ||
        picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
        return Error{"the picture is not an RGBA8 picture"};
    }
    try {
        // Wraps the caller's pixels without copying; the const_cast holds only as long as `view`
        // is just read.
        cv::Mat view(picture.height, picture.width, CV_8UC4,
                     const_cast<std::uint8_t*>(picture.pixels.data()));
        cv::Mat gray;
        cv::cvtColor(view, gray, cv::COLOR_RGBA2GRAY);
        // Capped at 1, so small pictures are never enlarged: 2048x1024 gives 0.25 and becomes
        // 512x256.
        double shrink = std::min(1.0, static_cast<double>(kRatingSide) / std::max(gray.cols, gray.rows));
        if (shrink < 1.0) {
            cv::resize(gray, gray, cv::Size(), shrink, shrink, cv::INTER_AREA);
        }
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        // The default FAST threshold: faint corners that a camera's noise would hide do not count.
        cv::ORB::create(kRatedFeatures)->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);

        TrackabilityRating rating;
        rating.featureCount = static_cast<int>(keypoints.size());

        std::vector<int> cells(kGrid * kGrid, 0);
        for (const cv::KeyPoint& keypoint : keypoints) {
            // In a picture 512 wide, x = 200 gives 3.125, so column 3.
            int column = std::clamp(static_cast<int>(keypoint.pt.x * kGrid / static_cast<float>(gray.cols)),
                                    0, kGrid - 1);
            int row = std::clamp(static_cast<int>(keypoint.pt.y * kGrid / static_cast<float>(gray.rows)), 0,
                                 kGrid - 1);
            ++cells[static_cast<std::size_t>(row * kGrid + column)];
        }
        auto covered =
            std::count_if(cells.begin(), cells.end(), [](int count) { return count >= kFeaturesPerCell; });
        rating.spread = static_cast<double>(covered) / static_cast<double>(cells.size());

        int lookAlikes = 0;
        if (keypoints.size() >= 2) {
            std::vector<std::vector<cv::DMatch>> neighbours;
            // The picture is matched against itself, so a feature's own descriptor is among its
            // neighbours; asking for four leaves room for others.
            cv::BFMatcher(cv::NORM_HAMMING).knnMatch(descriptors, descriptors, neighbours, 4);
            for (std::size_t i = 0; i < neighbours.size(); ++i) {
                for (const cv::DMatch& match : neighbours[i]) {
                    cv::Point2f offset =
                        keypoints[static_cast<std::size_t>(match.trainIdx)].pt - keypoints[i].pt;
                    if (offset.dot(offset) < kSameCorner * kSameCorner) {
                        continue;
                    }
                    // Neighbours come nearest first, so the first one that is a different corner
                    // decides, and each feature counts at most once.
                    lookAlikes += match.distance <= kLookAlikeDistance ? 1 : 0;
                    break;
                }
            }
        }
        rating.repetitiveness =
            keypoints.empty() ? 0.0 : static_cast<double>(lookAlikes) / static_cast<double>(keypoints.size());

        double count = Part(rating.featureCount / kEnoughFeatures);
        double spread = Part(rating.spread);
        double unique = keypoints.empty() ? 0.0 : Part(1.0 - rating.repetitiveness);
        // The exponents add up to 1. With 150 features, 48 of 64 cells covered and 20%
        // look-alikes, the parts 0.5, 0.75 and 0.8 give 65; any part at 0 gives 0.
        rating.score = static_cast<int>(
            std::lround(100.0 * std::pow(count, 0.4) * std::pow(spread, 0.3) * std::pow(unique, 0.3)));

        rating.reasons.push_back(fmt::format("feature count: {} ({})", rating.featureCount,
                                             count >= 1.0 ? "plenty"
                                             : count >= 0.5
                                                 ? fmt::format("fair; {} or more track best", kEnoughFeatures)
                                                 : "too few: add detail, texture or contrast"));
        rating.reasons.push_back(
            fmt::format("spread: features in {:.0f}% of the picture ({})", 100.0 * rating.spread,
                        spread >= 0.75  ? "good"
                        : spread >= 0.4 ? "fair; plain areas cannot be tracked when only they are in view"
                                        : "poor: features gather in a small part of the picture"));
        rating.reasons.push_back(fmt::format(
            "repetitiveness: {:.0f}% of features have a look-alike ({})", 100.0 * rating.repetitiveness,
            keypoints.empty()               ? "nothing to compare"
            : rating.repetitiveness <= 0.15 ? "good"
            : rating.repetitiveness <= 0.4  ? "fair; repeated patterns confuse matching"
                                            : "poor: the picture repeats itself"));
        return rating;
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot rate the picture: {}", failure.what())};
    }
}

}  // namespace sheetlens
