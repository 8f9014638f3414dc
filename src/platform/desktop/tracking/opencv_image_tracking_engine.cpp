/*
 * Turns pictures into image targets and converts targets to and from a byte form. Both ways of
 * making one end in the same shape: a runtime id from the shared counter, the descriptive fields,
 * one preview image and an immutable feature model. Encoding reads that model back, so data
 * written from a target can rebuild it without the source picture.
 */
#include "platform/desktop/tracking/opencv_image_tracking_engine.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "platform/desktop/codecs/png_jpeg_picture_codec.h"
#include "platform/desktop/tracking/target_features.h"

namespace sheetlens {

Result<Image> OpenCvImageTrackingEngine::DecodeImage(std::span<const std::uint8_t> bytes) {
    return PngJpegPictureCodec().Decode(bytes);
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
    // The finite test turns away NaN and infinity; the second test turns away zero and negative
    // scales.
    if (!std::isfinite(parameters.scale) || !(parameters.scale > 0.0F)) {
        return Error{"cannot create an image target with a scale that is not positive"};
    }
    Result<TargetFeatures> features = BuildTargetFeatures(image);
    if (!features) {
        return Error{fmt::format("cannot create image target {}: {}", parameters.name, features.error())};
    }
    ImageTarget target;
    // Taken only after feature building succeeded, so a refused picture uses up no id.
    target.runtimeId = m_nextRuntimeId++;
    target.name = parameters.name;
    target.uid = parameters.uid;
    target.metadata = parameters.metadata;
    target.scale = parameters.scale;
    // A preview, not the picture: a 1024x1024 source would keep 4 MB a target for nothing.
    target.images.push_back(std::make_shared<const Image>(PreviewImage(*features)));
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
    // The id is not part of the encoded fields, so a target that is encoded and decoded again gets
    // a new one.
    target.runtimeId = m_nextRuntimeId++;
    target.name = std::move(fields.name);
    target.uid = std::move(fields.uid);
    target.metadata = std::move(fields.metadata);
    target.scale = fields.scale;
    target.images.push_back(std::make_shared<const Image>(PreviewImage(fields.features)));
    // Moved last, because the preview above still reads the features.
    target.model = std::make_shared<const OpenCvTargetModel>(std::move(fields.features));
    return target;
}

Result<std::vector<std::uint8_t>> OpenCvImageTrackingEngine::EncodeTargetData(const ImageTarget& target) {
    // The cast gives null for a target without a model as well as for a model of another type.
    auto model = std::dynamic_pointer_cast<const OpenCvTargetModel>(target.model);
    if (!model) {
        return Error{fmt::format("target {} was not made by this engine", target.name)};
    }
    // The qualified name picks the free function; unqualified, the call would find this member
    // instead.
    return sheetlens::EncodeTargetData(
        TargetData{target.name, target.uid, target.metadata, target.scale, model->Features()});
}
}  // namespace sheetlens
