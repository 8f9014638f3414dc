/*
 * Makes ImageTarget values from pictures or from saved target data, and writes such targets back
 * to data. Both creation paths end alike: a fresh runtime id, a preview picture and a shared const
 * OpenCvTargetModel that holds the features, which EncodeTargetData later casts back to. Refusals
 * come back as Error values. The plain id counter is the engine's one piece of state, so calls
 * that create targets on one engine must not overlap.
 */
#include "platform/portable/tracking/opencv_image_tracking_engine.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/portable/tracking/target_features.h"
#include "platform/portable/tracking/trackability_rating.h"

namespace sheetlens {

Result<Image> OpenCvImageTrackingEngine::DecodeImage(std::span<const std::uint8_t> bytes) {
    Result<Image> decoded = PngJpegPictureCodec().DecodeAtLeast(bytes, kNeededSourceSide);
    // A failed decode and a picture already small enough both leave here unchanged, so nothing is
    // ever enlarged.
    if (!decoded || std::max(decoded->width, decoded->height) <= kNeededSourceSide) {
        return decoded;
    }
    const Image& full = *decoded;
    const double shrink = static_cast<double>(kNeededSourceSide) / std::max(full.width, full.height);
    Image scaled;
    // The lower bound of 1 keeps very thin pictures valid: with a shrink of 0.25, a side of 1
    // pixel would round to 0.
    scaled.width = std::max(1, static_cast<int>(std::lround(full.width * shrink)));
    scaled.height = std::max(1, static_cast<int>(std::lround(full.height * shrink)));
    scaled.format = PixelFormat::Rgba8;
    scaled.pixels.resize(static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(scaled.height) *
                         4);
    try {
        // Both Mats wrap existing buffers without copying. The const_cast only satisfies the
        // constructor, as resize just reads the source; the target already has the requested size
        // and type, so the result lands directly in scaled.pixels.
        const cv::Mat source(full.height, full.width, CV_8UC4, const_cast<std::uint8_t*>(full.pixels.data()));
        cv::Mat target(scaled.height, scaled.width, CV_8UC4, scaled.pixels.data());
        cv::resize(source, target, target.size(), 0.0, 0.0, cv::INTER_AREA);
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot scale the picture down: {}", failure.what())};
    }
    return scaled;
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
    // The finite check is what stops infinity, which would pass the comparison.
    if (!std::isfinite(parameters.scale) || !(parameters.scale > 0.0F)) {
        return Error{"cannot create an image target with a scale that is not positive"};
    }
    Result<TargetFeatures> features = BuildTargetFeatures(image);
    if (!features) {
        return Error{fmt::format("cannot create image target {}: {}", parameters.name, features.error())};
    }
    ImageTarget target;
    // Taken only after every check, so a refused picture uses up no id. Ids are unique within one
    // engine only, as each starts at 1.
    target.runtimeId = m_nextRuntimeId++;
    target.name = parameters.name;
    target.uid = parameters.uid;
    target.metadata = parameters.metadata;
    target.scale = parameters.scale;
    // A preview, not the picture: a 1024x1024 source would keep 4 MB a target for nothing.
    target.images.push_back(std::make_shared<const Image>(PreviewImage(*features)));
    // The features are moved out here, so the preview must be made before this line.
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
    // Loading the same data twice gives two targets with different ids.
    target.runtimeId = m_nextRuntimeId++;
    target.name = std::move(fields.name);
    target.uid = std::move(fields.uid);
    target.metadata = std::move(fields.metadata);
    target.scale = fields.scale;
    target.images.push_back(std::make_shared<const Image>(PreviewImage(fields.features)));
    target.model = std::make_shared<const OpenCvTargetModel>(std::move(fields.features));
    return target;
}

Result<std::vector<std::uint8_t>> OpenCvImageTrackingEngine::EncodeTargetData(const ImageTarget& target) {
    auto model = std::dynamic_pointer_cast<const OpenCvTargetModel>(target.model);
    if (!model) {
        return Error{fmt::format("target {} was not made by this engine", target.name)};
    }
    // The qualifier is needed because the member of the same name hides the free function.
    return sheetlens::EncodeTargetData(
        TargetData{target.name, target.uid, target.metadata, target.scale, model->Features()});
}

Result<std::vector<std::uint8_t>> OpenCvImageTrackingEngine::EncodeTarget(const ImageTarget& target) const {
    return EncodeTargetData(target);
}

Result<TrackabilityRating> OpenCvImageTrackingEngine::RateTrackability(const Image& picture) const {
    // Without the qualifier this would call itself without end.
    return sheetlens::RateTrackability(picture);
}

}  // namespace sheetlens
