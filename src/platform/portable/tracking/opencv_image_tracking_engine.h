#pragma once

// The image-tracking engine on OpenCV: targets made from marker pictures or from target data files, for
// OpenCvImageTracker to load.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/tracking.h"

namespace sheetlens {

class OpenCvImageTrackingEngine final : public ImageTrackingEngine {
  public:
    // PNG or JPEG into RGBA8, scaled down (with its aspect) to kNeededSourceSide on its longer side when
    // larger: a larger marker picture adds nothing to its target and costs its memory and time at every
    // later step.
    Result<Image> DecodeImage(std::span<const std::uint8_t> bytes) override;
    // Computes the picture's features; refused when the picture is empty, not RGBA8, larger than
    // kMaxPictureSide on a side, or too plain to track.
    Result<ImageTarget> CreateImageTarget(const ImageTargetParameters& parameters) override;
    // From a file that EncodeTargetData wrote; refused when the data is not one (wrong header or version,
    // lengths that do not fit, values out of range, a checksum that does not match).
    Result<ImageTarget> CreateImageTargetFromData(std::span<const std::uint8_t> data) override;

    // The target data file of a target this engine made (from a picture or from data): its name, uid,
    // metadata text, scale, the working picture and its keypoints and descriptors.
    static Result<std::vector<std::uint8_t>> EncodeTargetData(const ImageTarget& target);
    // EncodeTargetData, for the engine's users that know only the interface.
    Result<std::vector<std::uint8_t>> EncodeTarget(const ImageTarget& target) const override;
    // RateTrackability of trackability_rating.h.
    Result<TrackabilityRating> RateTrackability(const Image& picture) const override;

    static constexpr int kMaxPictureSide = 8192;

  private:
    int m_nextRuntimeId = 1;
};

}  // namespace sheetlens
