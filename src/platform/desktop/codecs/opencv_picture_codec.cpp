/*
 * Turns PNG and JPEG bytes into RGBA8 images and back through OpenCV, and compresses RGBA8 images
 * to DXT1 with squish. Decode checks signature and length first, then brings the file's depth and
 * channel count to 8-bit RGBA. Both encoders go through Encode and differ only in colour order,
 * extension and parameters; it and CompressDxt1 run CheckRgba before a library gets a raw pointer.
 * Failures found by the checks and exceptions from OpenCV come back as error values.
 */
#include "platform/desktop/codecs/opencv_picture_codec.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <squish.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace sheetlens {
namespace {

// Keeps pixel and block counts well inside int, which both libraries count in.
constexpr int kMaxDimension = 1 << 15;

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
    // The length is tested first so that equal cannot run past a short input; empty input gives
    // false.
    return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The libraries read width * height * 4 bytes through a bare pointer and cannot see the vector's
// length, so the buffer must match exactly: 640x480 needs 1228800 bytes.
Status CheckRgba(const Image& image) {
    if (image.format != PixelFormat::Rgba8) {
        return Error{"picture is not RGBA8"};
    }
    // Must come before the product below, since a negative side would turn into a huge size_t.
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxDimension ||
        image.height > kMaxDimension) {
        return Error{fmt::format("picture size {}x{} is out of range", image.width, image.height)};
    }
    auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (image.pixels.size() != expected) {
        return Error{fmt::format("picture {}x{} holds {} bytes instead of {}", image.width, image.height,
                                 image.pixels.size(), expected)};
    }
    return Status::Ok();
}

// A view of the caller's pixels; OpenCV only reads through it.
cv::Mat RgbaView(const Image& image) {
    // Mat takes rows before columns and assumes packed rows here. It owns nothing, so the image
    // must outlive it.
    return cv::Mat(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
}

Result<std::vector<std::uint8_t>> Encode(const Image& image, int colourConversion, const char* extension,
                                         const std::vector<int>& parameters) {
    if (Status checked = CheckRgba(image); !checked) {
        return Error{fmt::format("cannot encode {}: {}", extension, checked.error())};
    }
    try {
        cv::Mat converted;
        // OpenCV's encoders expect blue first; without this step red and blue would swap in the
        // file.
        cv::cvtColor(RgbaView(image), converted, colourConversion);
        std::vector<std::uint8_t> encoded;
        if (!cv::imencode(extension, converted, encoded, parameters)) {
            return Error{fmt::format("cannot encode {}", extension)};
        }
        return encoded;
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot encode {}: {}", extension, failure.what())};
    }
}

}  // namespace

Result<Image> OpenCvPictureCodec::Decode(std::span<const std::uint8_t> encoded) const {
    if (!StartsWith(encoded, kPngSignature) && !StartsWith(encoded, kJpegSignature)) {
        return Error{"cannot decode picture: not PNG or JPEG"};
    }
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Error{"cannot decode picture: too large"};
    }
    try {
        // One row over the caller's bytes, without a copy. The column count is an int, hence the
        // length check above.
        cv::Mat input(1, static_cast<int>(encoded.size()), CV_8UC1,
                      const_cast<std::uint8_t*>(encoded.data()));
        // Unchanged keeps alpha and 16-bit samples, which the steps below then handle, and does
        // not apply EXIF rotation.
        cv::Mat decoded = cv::imdecode(input, cv::IMREAD_UNCHANGED);
        if (decoded.empty()) {
            return Error{"cannot decode picture: damaged or unsupported"};
        }
        if (decoded.depth() == CV_16U) {
            // Dividing by 257 maps the full range exactly: 65535 becomes 255 and 32896 becomes
            // 128.
            decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
        }
        cv::Mat rgba;
        switch (decoded.channels()) {
            case 1:
                cv::cvtColor(decoded, rgba, cv::COLOR_GRAY2RGBA);
                break;
            case 3:
                cv::cvtColor(decoded, rgba, cv::COLOR_BGR2RGBA);
                break;
            case 4:
                cv::cvtColor(decoded, rgba, cv::COLOR_BGRA2RGBA);
                break;
            default:
                return Error{fmt::format("cannot decode picture: {} channels", decoded.channels())};
        }
        // Depths other than 8 and 16 bits arrive here unconverted and are refused. The size limit
        // is the one in CheckRgba, so a decoded picture can be encoded again.
        if (rgba.depth() != CV_8U || rgba.cols > kMaxDimension || rgba.rows > kMaxDimension) {
            return Error{"cannot decode picture: unsupported depth or size"};
        }
        Image image{rgba.cols, rgba.rows, PixelFormat::Rgba8, {}};
        image.pixels.assign(rgba.datastart, rgba.dataend);
        return image;
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot decode picture: {}", failure.what())};
    }
}

Result<std::vector<std::uint8_t>> OpenCvPictureCodec::EncodePng(const Image& image) const {
    return Encode(image, cv::COLOR_RGBA2BGRA, ".png", {});
}

Result<std::vector<std::uint8_t>> OpenCvPictureCodec::EncodeJpeg(const Image& image, int quality) const {
    if (quality < 0 || quality > 100) {
        return Error{fmt::format("cannot encode .jpg: quality {} is outside 0 to 100", quality)};
    }
    // JPEG stores no alpha, so it is dropped and transparent pixels keep whatever colour they
    // hold.
    return Encode(image, cv::COLOR_RGBA2BGR, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
}

Result<Image> OpenCvPictureCodec::CompressDxt1(const Image& image) const {
    if (Status checked = CheckRgba(image); !checked) {
        return Error{fmt::format("cannot compress DXT1: {}", checked.error())};
    }
    constexpr int kFlags = squish::kDxt1 | squish::kColourRangeFit;
    Image blocks{image.width, image.height, PixelFormat::Dxt1, {}};
    // DXT1 takes 8 bytes per 4x4 block, with partial blocks counted whole: 10x6 pixels make 3 x 2
    // blocks, or 48 bytes.
    blocks.pixels.resize(
        static_cast<std::size_t>(squish::GetStorageRequirements(image.width, image.height, kFlags)));
    // Edge blocks of sizes that are not multiples of 4 are masked: their missing pixels do not weigh in.
    squish::CompressImage(image.pixels.data(), image.width, image.height, blocks.pixels.data(), kFlags);
    return blocks;
}

}  // namespace sheetlens
