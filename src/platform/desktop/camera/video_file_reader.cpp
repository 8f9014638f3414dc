/*
 * Decodes the best video stream of a local file into RGBA images, one for each successful Next
 * call. Open probes the file, checks the picture size and prepares codec, packet and frame in a
 * Decoder, which then holds the state of the whole run. Next first asks the codec for a finished
 * frame and reads another packet only when the codec wants input; Convert turns that frame into an
 * image with a time. Once the input runs out, the codec is drained, and from then on Next returns
 * nullopt.
 */
#include "platform/desktop/camera/video_file_reader.h"

#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"
#include "platform/desktop/ffmpeg/media_input.h"

namespace sheetlens {
namespace {

// When a file gives neither timestamps nor a frame rate.
constexpr double kFallbackFps = 30.0;

// The size is taken from the stream's header at open and from each frame, which may differ from it.
Status CheckFrameSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        return Error{"the picture has no size"};
    }
    // Both sides are inclusive: 4096x4096 passes, 4097x16 does not. The limit also caps the RGBA
    // buffer in Convert at 4096 * 4096 * 4 bytes, 64 MiB.
    if (width > kMaxVideoFileFrameSide || height > kMaxVideoFileFrameSide) {
        return Error{fmt::format("a frame of {}x{} is larger than the {}x{} a camera file may have", width,
                                 height, kMaxVideoFileFrameSide, kMaxVideoFileFrameSide)};
    }
    return {};
}

}  // namespace

struct VideoFileReader::Decoder {
    std::string description;
    AvFormatContextPtr format;
    AvCodecContextPtr codec;
    SwsContextPtr scaler;
    AvPacketPtr packet;
    AvFramePtr frame;
    int stream = -1;
    AVRational timeBase{0, 1};
    double fps = 0.0;
    // Set by the first frame that carries a timestamp, which need not be the first frame decoded.
    std::int64_t firstTimestamp = AV_NOPTS_VALUE;
    std::int64_t frames = 0;
    // Set once the codec has been told that no more packets come; `ended` follows when its last
    // frame is out.
    bool draining = false;
    bool ended = false;

    Result<VideoFileFrame> Convert() {
        const int width = frame->width;
        const int height = frame->height;
        if (Status size = CheckFrameSize(width, height); !size) {
            return Error{fmt::format("cannot read {}: {}", description, size.error())};
        }
        // A scaler for another size or format is freed by FFmpeg and replaced.
        scaler.reset(sws_getCachedContext(scaler.release(), width, height,
                                          static_cast<AVPixelFormat>(frame->format), width, height,
                                          AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            return Error{fmt::format("cannot read {}: unsupported pixel format", description)};
        }
        VideoFileFrame out;
        out.image = Image{width, height, PixelFormat::Rgba8, {}};
        out.image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U);
        std::uint8_t* planes[4] = {out.image.pixels.data(), nullptr, nullptr, nullptr};
        // RGBA is one packed plane, so only the first pointer and stride count. Rows are tightly
        // packed: 640 pixels take 2560 bytes.
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);

        const std::int64_t timestamp = frame->best_effort_timestamp;
        if (firstTimestamp == AV_NOPTS_VALUE && timestamp != AV_NOPTS_VALUE) {
            firstTimestamp = timestamp;
        }
        if (timestamp != AV_NOPTS_VALUE && firstTimestamp != AV_NOPTS_VALUE && timeBase.den != 0) {
            // With a time base of 1/15360 and a first timestamp of 1024, a frame stamped 1536 gets
            // 512 / 15360, about 0.033 seconds.
            out.time = static_cast<double>(timestamp - firstTimestamp) * av_q2d(timeBase);
        } else {
            // `frames` counts converted frames from 0, so without timestamps frame 45 at 30 fps
            // gets 1.5 seconds. A rate of 0 or one from 1000 up is taken as unusable and the
            // fallback rate is used.
            out.time = static_cast<double>(frames) / (fps > 0.0 && fps < 1000.0 ? fps : kFallbackFps);
        }
        ++frames;
        return out;
    }
};

VideoFileReader::VideoFileReader(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}
// Defined here because the header only declares Decoder, and unique_ptr needs the full type to
// destroy it. A moved-from reader has no decoder: it may be destroyed or assigned to, but the
// other methods would dereference null.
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
    MediaInputOptions options;
    // An absolute path starts with a slash, so a file called "a:b.mp4" is not read as a protocol
    // name followed by an address.
    options.path = std::filesystem::absolute(path, error).string();
    // Any container FFmpeg reads, but through the file protocol alone.
    options.protocols = kFileProtocolOnly;
    MediaInput input = OpenMediaInput(options);
    if (!input.format) {
        return failed(": " + AvErrorText(input.error));
    }
    decoder->format = std::move(input.format);
    int code = 0;
    if ((code = avformat_find_stream_info(decoder->format.get(), nullptr)) < 0) {
        return failed(": " + AvErrorText(code));
    }
    const AVCodec* codec = nullptr;
    decoder->stream = av_find_best_stream(decoder->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (decoder->stream < 0 || codec == nullptr) {
        return failed(": no video stream");
    }
    const AVStream* stream = decoder->format->streams[decoder->stream];
    if (Status size = CheckFrameSize(stream->codecpar->width, stream->codecpar->height); !size) {
        return failed(": " + size.error());
    }
    decoder->codec.reset(avcodec_alloc_context3(codec));
    if (!decoder->codec || avcodec_parameters_to_context(decoder->codec.get(), stream->codecpar) < 0) {
        return failed(": no decoder");
    }
    if ((code = avcodec_open2(decoder->codec.get(), codec, nullptr)) < 0) {
        return failed(": " + AvErrorText(code));
    }
    decoder->timeBase = stream->time_base;
    // The average rate is preferred and the stream's base rate steps in when it is unset.
    // 30000/1001 gives about 29.97; a zero denominator gives 0, which FramesPerSecond reports as
    // unknown.
    const AVRational rate = stream->avg_frame_rate.num != 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    decoder->fps = rate.den != 0 ? av_q2d(rate) : 0.0;
    decoder->packet.reset(av_packet_alloc());
    decoder->frame.reset(av_frame_alloc());
    if (!decoder->packet || !decoder->frame) {
        return failed(": out of memory");
    }
    return VideoFileReader(std::move(decoder));
}

Result<std::optional<VideoFileFrame>> VideoFileReader::Next() {
    Decoder& d = *m_decoder;
    while (!d.ended) {
        const int received = avcodec_receive_frame(d.codec.get(), d.frame.get());
        if (received == 0) {
            Result<VideoFileFrame> out = d.Convert();
            // Convert has copied the pixels, so the decoder's buffer is released whether it
            // succeeded or not. A conversion error does not set `ended`; a further call goes on
            // with the next frame.
            av_frame_unref(d.frame.get());
            if (!out) {
                return Error{out.error()};
            }
            return std::optional<VideoFileFrame>(std::move(out).value());
        }
        if (received == AVERROR_EOF) {
            d.ended = true;
            break;
        }
        // EAGAIN is no failure: the codec needs another packet before it can give a frame.
        if (received != AVERROR(EAGAIN)) {
            return Error{fmt::format("cannot read {}: {}", d.description, AvErrorText(received))};
        }
        // A drained codec takes no more input, so a request for more ends the file here instead of
        // looping forever.
        if (d.draining) {
            d.ended = true;
            break;
        }
        const int read = av_read_frame(d.format.get(), d.packet.get());
        if (read < 0) {
            // The end of the file (or a read error past which nothing can follow): drain the decoder.
            d.draining = true;
            // A null packet starts the drain: frames the codec held back for reordering still come
            // out on the next rounds.
            avcodec_send_packet(d.codec.get(), nullptr);
            continue;
        }
        // Packets of other streams, such as audio, are dropped, but they too must be unreferenced
        // below before the packet is reused.
        if (d.packet->stream_index == d.stream) {
            const int sent = avcodec_send_packet(d.codec.get(), d.packet.get());
            // A damaged packet is skipped; the decoder goes on with the next one.
            (void)sent;
        }
        av_packet_unref(d.packet.get());
    }
    return std::optional<VideoFileFrame>();
}

bool VideoFileReader::AtEnd() const {
    // Turns true in the Next call that finds no further frame, not in the one that returns the
    // last frame.
    return m_decoder->ended;
}

double VideoFileReader::FramesPerSecond() const {
    return m_decoder->fps;
}

}  // namespace sheetlens
