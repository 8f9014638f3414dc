#pragma once

// What the OpenCV tracker knows of a target: its working picture (gray, at most kWorkingSide on a side),
// ORB keypoints and descriptors for recognition, and per pyramid level the corners it tracks. Built from
// a picture or read from a target data file, then immutable and shared by every copy of the target. No
// colour and nothing at the source's size is kept: a 1024x1024 marker costs about a third of a megabyte.
//
// The keypoints are the picture's own, then those of views simulated at build time (the picture tilted
// by 60 degrees in four directions, three smaller copies and a close-up), mapped back onto the working
// picture, so that steep, distant and close views of the marker match too.
//
// The target data file, all numbers little-endian:
//   "SLTD", u32 version (1), u32 byte count of the whole file,
//   f32 scale, u32 + bytes for name, uid and metadata text,
//   u32 source width, u32 source height (the picture the target was made from),
//   u32 working width, u32 working height, the working picture's gray pixels row by row,
//   u32 keypoint count, per keypoint f32 x, y, size, angle, response and i32 octave,
//   the descriptors (32 bytes each, in keypoint order),
//   u64 FNV-1a hash of every byte before it.
// Reading checks every length against what is left before using it and every value against its range.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/image.h"
#include "platform/result.h"
#include "platform/tracking.h"

namespace sheetlens {

struct TrackingLevel {
    // The working picture halved `level` times.
    cv::Mat picture;
    // Corners worth following, strongest first and spread out, in working-picture pixels.
    std::vector<cv::Point2f> corners;
};

struct TargetFeatures {
    int sourceWidth = 0;
    int sourceHeight = 0;
    // Gray, CV_8UC1.
    cv::Mat picture;
    std::vector<cv::KeyPoint> keypoints;
    // CV_8UC1, one 32-byte row per keypoint.
    cv::Mat descriptors;
    // Level 0 is the working picture itself.
    std::vector<TrackingLevel> levels;

    // Working-picture pixels per source-picture pixel.
    double WorkingScale() const { return static_cast<double>(picture.cols) / sourceWidth; }
};

class OpenCvTargetModel final : public ImageTargetModel {
  public:
    explicit OpenCvTargetModel(TargetFeatures features) : m_features(std::move(features)) {}
    const TargetFeatures& Features() const { return m_features; }

  private:
    TargetFeatures m_features;
};

// The fields of a target data file.
struct TargetData {
    std::string name;
    std::string uid;
    std::string metadata;
    float scale = 1.0F;
    TargetFeatures features;
};

// The gray levels are most of what a loaded target keeps (a 1024x1024 marker's took 0.33 MB at 512).
constexpr int kWorkingSide = 384;
// Target data files of builds that worked at 512 are read as they were made.
constexpr int kMaxWorkingSideInData = 512;
// The largest source side that adds anything: the close-up view reads the source at this size (about
// 2.7 times the working side: at twice it, close views were found less often), and nothing else reads it.
constexpr int kNeededSourceSide = 1024;
constexpr int kMinPictureSide = 32;
// Fewer ORB keypoints than this: too plain to recognise.
constexpr int kMinTargetKeypoints = 40;

// Features of an 8-bit gray picture; refused when it is smaller than kMinPictureSide or too plain.
Result<TargetFeatures> BuildTargetFeatures(const cv::Mat& gray);
// The same from an RGBA8 picture (alpha is ignored).
Result<TargetFeatures> BuildTargetFeatures(const Image& rgba);
// Gray RGBA8 of the working picture.
Image WorkingPictureImage(const TargetFeatures& features);
// Longest side of a target's preview.
constexpr int kPreviewSide = 64;
// Gray RGBA8 of the working picture shrunk to at most kPreviewSide a side: the target's image, which
// is all of its picture a target keeps in colour (tracking needs only the gray levels).
Image PreviewImage(const TargetFeatures& features);

std::vector<std::uint8_t> EncodeTargetData(const TargetData& data);
Result<TargetData> DecodeTargetData(std::span<const std::uint8_t> bytes);

}  // namespace sheetlens
