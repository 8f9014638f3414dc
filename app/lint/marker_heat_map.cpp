/*
 * Shrinks a picture, finds ORB features in its grey copy and counts them per grid cell, then
 * paints the result over that copy. Detection, counting and drawing use images of the same size,
 * so feature positions need no conversion between them. The counts must be complete before
 * painting starts, because a cell's tint depends on the average over the grid.
 */
#include "lint/marker_heat_map.h"

#include <algorithm>
#include <array>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace sheetlens {
namespace {

// More than the tracker keeps, so that the map shows every part that holds detail, not the strongest.
constexpr int kFeatures = 3000;

struct Tint {
    cv::Scalar colour;  // RGBA, as the picture's channels lie
    double strength;
};

// Zero is tested first because it would also pass the quarter test. With an average of 16, a count
// of 3 is orange, 4 is green at strength 0.23, and 32 or more reaches the full 0.45.
Tint CellTint(int count, double average) {
    if (count == 0) {
        return {cv::Scalar(230, 40, 40, 255), 0.55};
    }
    if (count < average / 4) {
        return {cv::Scalar(245, 150, 30, 255), 0.45};
    }
    return {cv::Scalar(40, 200, 80, 255), 0.2 + 0.25 * std::min(1.0, count / (2 * average))};
}

}  // namespace

Result<MarkerHeatMap> DrawMarkerHeatMap(const Image& picture) {
    // The matrix below reads the caller's buffer directly, so the byte count must match exactly.
    // Casting the width first keeps the product out of int arithmetic.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
        return Error{"the heat map needs a non-empty RGBA8 picture"};
    }
    const cv::Mat source(picture.height, picture.width, CV_8UC4,
                         const_cast<std::uint8_t*>(picture.pixels.data()));
    const double scale =
        std::min(1.0, static_cast<double>(kHeatMapSide) / std::max(picture.width, picture.height));
    cv::Mat colour;
    // A 2048 x 1024 picture becomes 512 x 256, and a smaller one keeps its size. At 4000 x 2 the
    // height would truncate to 0, which the lower bound of 1 prevents.
    cv::resize(source, colour,
               cv::Size(std::max(1, static_cast<int>(picture.width * scale)),
                        std::max(1, static_cast<int>(picture.height * scale))),
               0, 0, cv::INTER_AREA);
    cv::Mat gray;
    cv::cvtColor(colour, gray, cv::COLOR_RGBA2GRAY);
    std::vector<cv::KeyPoint> keypoints;
    cv::ORB::create(kFeatures)->detect(gray, keypoints);

    std::array<int, kHeatMapGrid * kHeatMapGrid> counts{};
    const auto cellOf = [&](cv::Point2f at) {
        const int x = std::clamp(static_cast<int>(at.x * kHeatMapGrid / gray.cols), 0, kHeatMapGrid - 1);
        const int y = std::clamp(static_cast<int>(at.y * kHeatMapGrid / gray.rows), 0, kHeatMapGrid - 1);
        return static_cast<std::size_t>(y * kHeatMapGrid + x);
    };
    for (const cv::KeyPoint& keypoint : keypoints) {
        ++counts[cellOf(keypoint.pt)];
    }

    // The picture stays recognisable underneath but does not compete with the tints.
    cv::Mat canvas;
    cv::cvtColor(gray, canvas, cv::COLOR_GRAY2RGBA);
    canvas.convertTo(canvas, -1, 0.6, 60);
    MarkerHeatMap map;
    map.features = static_cast<int>(keypoints.size());
    // The floor of 1 keeps sparse pictures sensible: with 10 features the plain average is 0.16,
    // while 3000 features give 46.9.
    const double average = std::max(1.0, static_cast<double>(keypoints.size()) / counts.size());
    for (int y = 0; y < kHeatMapGrid; ++y) {
        for (int x = 0; x < kHeatMapGrid; ++x) {
            const int count = counts[static_cast<std::size_t>(y * kHeatMapGrid + x)];
            map.emptyCells += count == 0 ? 1 : 0;
            // Both edges come from the same integer division, so neighbouring cells meet without
            // gaps: a width of 100 gives edges 0, 12, 25, 37.
            const cv::Rect cell(x * canvas.cols / kHeatMapGrid, y * canvas.rows / kHeatMapGrid,
                                (x + 1) * canvas.cols / kHeatMapGrid - x * canvas.cols / kHeatMapGrid,
                                (y + 1) * canvas.rows / kHeatMapGrid - y * canvas.rows / kHeatMapGrid);
            // A canvas under 8 pixels on a side has cells without area; they still count as empty
            // above when they hold no feature.
            if (cell.width <= 0 || cell.height <= 0) {
                continue;
            }
            const Tint tint = CellTint(count, average);
            // This view shares the canvas's memory, so blending into it changes the canvas itself.
            cv::Mat area = canvas(cell);
            cv::Mat fill(area.size(), area.type(), tint.colour);
            cv::addWeighted(area, 1 - tint.strength, fill, tint.strength, 0, area);
            cv::rectangle(canvas, cell, cv::Scalar(255, 255, 255, 255), 1);
        }
    }
    for (const cv::KeyPoint& keypoint : keypoints) {
        cv::circle(canvas, keypoint.pt, 2, cv::Scalar(20, 40, 160, 255), cv::FILLED);
    }
    map.image.width = canvas.cols;
    map.image.height = canvas.rows;
    map.image.pixels.assign(canvas.data, canvas.data + canvas.total() * canvas.elemSize());
    return map;
}

}  // namespace sheetlens
