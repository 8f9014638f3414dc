/*
 * Converts single webcam pictures to tightly packed RGBA. YUYV is converted by integer arithmetic,
 * two pixels from every four bytes. Motion-JPEG goes through an FFmpeg decoder and then a scaler
 * that changes only the pixel format; MjpegDecoder keeps both, with their packet and frame, from
 * one picture to the next.
 */
#include "platform/desktop/camera/frame_decoding.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"

namespace sheetlens {
namespace {

std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// BT.601 limited range in 8.8 fixed point.
void StoreRgba(std::uint8_t* out, int y, int u, int v) {
    // The factors are scaled by 256, and adding 128 rounds before the shift. Luma 16 gives 0 and
    // luma 235 gives (298 * 219 + 128) >> 8 = 255. Strong colours can leave the range: y 81, u 90,
    // v 240 gives 255, 0 and -1, so blue is clamped to 0.
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    out[0] = Clamp((c + 409 * e + 128) >> 8);
    out[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = Clamp((c + 516 * d + 128) >> 8);
    out[3] = 255;
}

}  // namespace

Result<Image> YuyvToRgba(std::span<const std::uint8_t> bytes, int width, int height, std::size_t stride) {
    if (width <= 0 || height <= 0) {
        return Error{"YUYV frame: empty"};
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    // Pixels come in pairs of four bytes, so an odd width is rounded up: 5 pixels take 3 pairs, 12
    // bytes.
    const std::size_t rowBytes = (w + 1) / 2 * 4;
    // The last row may come without its padding. A 5x2 picture with a stride of 16 needs 16 + 12 =
    // 28 bytes, not 32.
    if (stride < rowBytes || bytes.size() < stride * (h - 1) + rowBytes) {
        return Error{fmt::format("YUYV frame: {} bytes for {}x{}", bytes.size(), width, height)};
    }
    Image image{width, height, PixelFormat::Rgba8, std::vector<std::uint8_t>(w * h * 4)};
    for (std::size_t row = 0; row < h; ++row) {
        const std::uint8_t* in = bytes.data() + row * stride;
        std::uint8_t* out = image.pixels.data() + row * w * 4;
        for (std::size_t x = 0; x < w; x += 2, in += 4) {
            StoreRgba(out + x * 4, in[0], in[1], in[3]);
            // With an odd width the last pair's second luma is padding, and writing it would run
            // past the row.
            if (x + 1 < w) {
                StoreRgba(out + (x + 1) * 4, in[2], in[1], in[3]);
            }
        }
    }
    return image;
}

struct MjpegDecoder::Codec {
    AvCodecContextPtr context;
    AvPacketPtr packet;
    AvFramePtr frame;
    SwsContextPtr scaler;
};

MjpegDecoder::MjpegDecoder(std::unique_ptr<Codec> codec) : m_codec(std::move(codec)) {}
// The move operations and the destructor are defined here because deleting a Codec needs its full
// definition. A decoder that was moved from has no Codec and must not be asked to decode.
MjpegDecoder::MjpegDecoder(MjpegDecoder&&) noexcept = default;
MjpegDecoder& MjpegDecoder::operator=(MjpegDecoder&&) noexcept = default;
MjpegDecoder::~MjpegDecoder() = default;

Result<MjpegDecoder> MjpegDecoder::Create() {
    const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (mjpeg == nullptr) {
        return Error{"Motion-JPEG: no decoder"};
    }
    auto codec = std::make_unique<Codec>();
    codec->context.reset(avcodec_alloc_context3(mjpeg));
    codec->packet.reset(av_packet_alloc());
    codec->frame.reset(av_frame_alloc());
    if (!codec->context || !codec->packet || !codec->frame) {
        return Error{"Motion-JPEG: out of memory"};
    }
    if (const int code = avcodec_open2(codec->context.get(), mjpeg, nullptr); code < 0) {
        return Error{"Motion-JPEG: " + AvErrorText(code)};
    }
    return MjpegDecoder(std::move(codec));
}

Result<Image> MjpegDecoder::Decode(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty()) {
        return Error{"Motion-JPEG frame: empty"};
    }
    AVCodecContext* context = m_codec->context.get();
    AVPacket* packet = m_codec->packet.get();
    AVFrame* frame = m_codec->frame.get();
    // The packet owns a padded copy: decoders read a little past the end.
    if (av_new_packet(packet, static_cast<int>(jpeg.size())) < 0) {
        return Error{"Motion-JPEG frame: out of memory"};
    }
    std::memcpy(packet->data, jpeg.data(), jpeg.size());
    // The decoder keeps its own reference to the data it needs, so the packet can be released at
    // once and is empty for the next call.
    int code = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    // One packet is expected to give one frame. If sending failed, code keeps that error and the
    // check below reports it.
    if (code >= 0) {
        code = avcodec_receive_frame(context, frame);
    }
    if (code < 0) {
        return Error{"Motion-JPEG frame: " + AvErrorText(code)};
    }
    // Size and format are taken from each decoded frame, so they may change between pictures.
    const int width = frame->width;
    const int height = frame->height;
    // A scaler for another size or format is freed by FFmpeg and replaced.
    m_codec->scaler.reset(sws_getCachedContext(m_codec->scaler.release(), width, height,
                                               static_cast<AVPixelFormat>(frame->format), width, height,
                                               AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_codec->scaler) {
        // The frame is reused by the next call, so its buffers are released on this path too.
        av_frame_unref(frame);
        return Error{"Motion-JPEG frame: unsupported pixel format"};
    }
    Image image{
        width, height, PixelFormat::Rgba8,
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U)};
    std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(m_codec->scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);
    av_frame_unref(frame);
    return image;
}

}  // namespace sheetlens
