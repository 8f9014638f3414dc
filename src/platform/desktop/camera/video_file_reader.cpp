/*
 * Opens a local video with FFmpeg, decodes its best video stream and yields one RGBA picture with
 * a time per call. Open gathers the demuxer, codec context, packet and frame in one Decoder, which
 * later calls share. Next alternates between taking decoded frames and feeding packets, because a
 * codec may need several packets before a frame comes out and may hold some back until the file
 * ends. Convert turns a frame into RGBA and works out its time from timestamps or, failing that,
 * from a frame count.
 */
#include "platform/desktop/camera/video_file_reader.h"

#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace sheetlens {
namespace {

// When a file gives neither timestamps nor a frame rate.
constexpr double kFallbackFps = 30.0;

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Owns the FFmpeg objects of one open file. The pointers start null and FFmpeg's free functions
// accept null, so a half-built Decoder can be destroyed after any failed step in Open.
struct VideoFileReader::Decoder {
    std::string description;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{0, 1};
    double fps = 0.0;
    // Time origin in timeBase units, taken from the first converted frame that has a timestamp.
    std::int64_t firstTimestamp = AV_NOPTS_VALUE;
    std::int64_t frames = 0;
    // Set when no more packets can be read and the codec is being emptied; ended follows when it
    // has nothing left.
    bool draining = false;
    bool ended = false;

    ~Decoder() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    Result<VideoFileFrame> Convert() {
        const int width = frame->width;
        const int height = frame->height;
        // Keeps the context while size and format stay the same and replaces it when they change
        // mid-stream. The call may free the old context, so its result must be stored back even
        // when null.
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->format), width,
                                      height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler == nullptr) {
            return Error{fmt::format("cannot read {}: unsupported pixel format", description)};
        }
        VideoFileFrame out;
        out.image = Image{width, height, PixelFormat::Rgba8, {}};
        out.image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U);
        // RGBA is one packed plane, so the other three stay null. A stride of width * 4 leaves no
        // padding: 1920 pixels take 7680 bytes a row.
        std::uint8_t* planes[4] = {out.image.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);

        const std::int64_t timestamp = frame->best_effort_timestamp;
        if (firstTimestamp == AV_NOPTS_VALUE && timestamp != AV_NOPTS_VALUE) {
            firstTimestamp = timestamp;
        }
        // With a time base of 1/90000 and an origin of 3000, a timestamp of 6000 gives 3000 /
        // 90000 = 0.033 s. Without a timestamp, frame 50 at 25 fps gets 2 s.
        if (timestamp != AV_NOPTS_VALUE && firstTimestamp != AV_NOPTS_VALUE && timeBase.den != 0) {
            out.time = static_cast<double>(timestamp - firstTimestamp) * av_q2d(timeBase);
        } else {
            out.time = static_cast<double>(frames) / (fps > 0.0 && fps < 1000.0 ? fps : kFallbackFps);
        }
        ++frames;
        return out;
    }
};

VideoFileReader::VideoFileReader(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}
// A moved-from reader holds a null Decoder and may only be assigned to or destroyed.
VideoFileReader::VideoFileReader(VideoFileReader&&) noexcept = default;
VideoFileReader& VideoFileReader::operator=(VideoFileReader&&) noexcept = default;
VideoFileReader::~VideoFileReader() = default;

Result<VideoFileReader> VideoFileReader::Open(const std::filesystem::path& path) {
    auto decoder = std::make_unique<Decoder>();
    decoder->description = path.string();
    const auto failed = [&](const std::string& why) {
        return Error{fmt::format("cannot open video {}{}", decoder->description, why)};
    };
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return failed(": no such file");
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // "file:" keeps a name such as "x:y" or "clip%d.avi" from being read as a protocol or a series.
    const std::string url = "file:" + std::filesystem::absolute(path, error).string();
    // On failure FFmpeg frees the context and nulls the pointer, so the destructor has nothing
    // left to close.
    int code = avformat_open_input(&decoder->format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (code < 0) {
        return failed(": " + AvErrorText(code));
    }
    // Some formats reveal their stream parameters only in the packets, so this reads ahead; those
    // packets are buffered and still reach av_read_frame.
    if ((code = avformat_find_stream_info(decoder->format, nullptr)) < 0) {
        return failed(": " + AvErrorText(code));
    }
    const AVCodec* codec = nullptr;
    decoder->stream = av_find_best_stream(decoder->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (decoder->stream < 0 || codec == nullptr) {
        return failed(": no video stream");
    }
    const AVStream* stream = decoder->format->streams[decoder->stream];
    decoder->codec = avcodec_alloc_context3(codec);
    if (decoder->codec == nullptr || avcodec_parameters_to_context(decoder->codec, stream->codecpar) < 0) {
        return failed(": no decoder");
    }
    if ((code = avcodec_open2(decoder->codec, codec, nullptr)) < 0) {
        return failed(": " + AvErrorText(code));
    }
    decoder->timeBase = stream->time_base;
    // The average rate is preferred. 30000/1001 becomes about 29.97, and a zero denominator
    // becomes 0, meaning unknown.
    const AVRational rate = stream->avg_frame_rate.num != 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    decoder->fps = rate.den != 0 ? av_q2d(rate) : 0.0;
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (decoder->packet == nullptr || decoder->frame == nullptr) {
        return failed(": out of memory");
    }
    return VideoFileReader(std::move(decoder));
}

Result<std::optional<VideoFileFrame>> VideoFileReader::Next() {
    Decoder& d = *m_decoder;
    while (!d.ended) {
        // Frames the codec already holds go out before more input is read; EAGAIN means it needs
        // another packet.
        const int received = avcodec_receive_frame(d.codec, d.frame);
        if (received == 0) {
            Result<VideoFileFrame> out = d.Convert();
            av_frame_unref(d.frame);
            if (!out) {
                return Error{out.error()};
            }
            return std::optional<VideoFileFrame>(std::move(out).value());
        }
        if (received == AVERROR_EOF) {
            d.ended = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            return Error{fmt::format("cannot read {}: {}", d.description, AvErrorText(received))};
        }
        // No input is left to give by now, so a request for more ends the stream instead of
        // looping for ever.
        if (d.draining) {
            d.ended = true;
            break;
        }
        const int read = av_read_frame(d.format, d.packet);
        if (read < 0) {
            // The end of the file (or a read error past which nothing can follow): drain the decoder.
            d.draining = true;
            // A null packet tells the codec to flush, and the following rounds collect the frames
            // it held back.
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        // Packets of other streams, such as sound, are dropped; either way the packet is released
        // before the next read.
        if (d.packet->stream_index == d.stream) {
            const int sent = avcodec_send_packet(d.codec, d.packet);
            // A damaged packet is skipped; the decoder goes on with the next one.
            (void)sent;
        }
        av_packet_unref(d.packet);
    }
    return std::optional<VideoFileFrame>();
}

bool VideoFileReader::AtEnd() const {
    // Turns true only when Next finds nothing more: right after the last frame it is still false,
    // until one further call returns nullopt.
    return m_decoder->ended;
}

double VideoFileReader::FramesPerSecond() const {
    return m_decoder->fps;
}

}  // namespace sheetlens
