/*
 * Finds out whether a video plays by opening it with OpenVideoInput and decoding until one picture
 * comes out. A file is read by FFmpeg itself, while bytes in memory go through a custom reader
 * whose Read and Seek callbacks share one position. Both ways end in DecodeFirstPicture, which
 * reports size, codec and duration and, when asked, a scaled RGBA copy of the picture.
 */
#include "platform/desktop/video/video_probe.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"
#include "platform/desktop/video/video_input.h"

namespace sheetlens {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    // Offset of the next byte to read. Seek keeps it between 0 and the number of bytes, both
    // included.
    std::int64_t position = 0;
};

int Read(void* opaque, std::uint8_t* buffer, int size) {
    auto& reader = *static_cast<MemoryReader*>(opaque);
    const auto left = static_cast<std::int64_t>(reader.bytes.size()) - reader.position;
    // The end has to be reported as AVERROR_EOF, since FFmpeg does not take a return of 0 for the
    // end of the file.
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const auto count = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buffer, reader.bytes.data() + reader.position, static_cast<std::size_t>(count));
    reader.position += count;
    return count;
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto& reader = *static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<std::int64_t>(reader.bytes.size());
    // A question about the total size and not a move, so the position stays as it is.
    if ((whence & AVSEEK_SIZE) != 0) {
        return size;
    }
    std::int64_t target = 0;
    // AVSEEK_FORCE may be combined with the origin, so it is masked off before the origin is
    // compared.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = reader.position + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return -1;
    }
    // A target equal to the size is valid and makes the next Read report the end. SEEK_END with -8
    // in 1000 bytes gives 992.
    if (target < 0 || target > size) {
        return -1;
    }
    reader.position = target;
    return target;
}

// `frame` as RGBA, scaled in one pass to at most `side` on its longer side, keeping its aspect.
Result<Image> ScaledPicture(const AVFrame& frame, int side, std::string_view name) {
    const int longer = std::max(frame.width, frame.height);
    // Never above 1, so small pictures are not enlarged. For 1920x1080 and a side of 320 the scale
    // is 1/6 and the result is 320x180.
    const double scale = longer > side ? static_cast<double>(side) / longer : 1.0;
    // Adding 0.5 rounds to the nearest pixel. The minimum of 1 is for very thin pictures: 1000x1
    // at a side of 100 would otherwise get a height of 0.
    const int width = std::max(1, static_cast<int>(frame.width * scale + 0.5));
    const int height = std::max(1, static_cast<int>(frame.height * scale + 0.5));
    SwsContextPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                        width, height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return Error{fmt::format("{}: cannot convert its pictures", name)};
    }
    Image picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* target[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, target, targetStride);
    return picture;
}

// The first picture of an opened video, as the player's first pass finds it: damaged packets are passed
// over, the first picture that decodes counts.
Result<VideoProbe> DecodeFirstPicture(OpenedVideo& opened, std::string_view name,
                                      const VideoPlayerSettings& settings, int pictureSide) {
    AVFormatContext& format = *opened.format;
    AVCodecContext& codec = *opened.codec;

    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return Error{"out of memory"};
    }
    bool decoded = false;
    bool more = true;
    while (!decoded && more) {
        const int read = av_read_frame(&format, packet.get());
        // A read error ends the loop in the same way as the end of the file: the null packet sent
        // below makes the decoder give out the pictures it still holds.
        more = read >= 0;
        if (more && packet->stream_index != opened.stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(&codec, more ? packet.get() : nullptr);
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
            return Error{fmt::format("{}: decoding failed ({})", name, AvErrorText(sent))};
        }
        while (!decoded) {
            const int received = avcodec_receive_frame(&codec, frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                break;
            }
            if (received == AVERROR_INVALIDDATA) {
                continue;
            }
            if (received < 0) {
                return Error{fmt::format("{}: decoding failed ({})", name, AvErrorText(received))};
            }
            decoded = true;
        }
    }
    if (!decoded) {
        return Error{fmt::format("{}: no picture could be decoded", name)};
    }
    // The decoded size can differ from the declared one that OpenVideoInput checked, so it is
    // checked again before anything is scaled.
    if (Status size = CheckVideoFrameSize(name, frame->width, frame->height, settings); !size) {
        return Error{size.error()};
    }
    VideoProbe probe;
    probe.width = frame->width;
    probe.height = frame->height;
    probe.codec = codec.codec != nullptr ? codec.codec->name : "";
    // Counted in units of AV_TIME_BASE, a million to the second: 2,500,000 becomes 2.5. An unknown
    // duration is negative and leaves 0.
    if (format.duration > 0) {
        probe.durationSeconds = static_cast<double>(format.duration) / AV_TIME_BASE;
    }
    if (pictureSide > 0) {
        Result<Image> picture = ScaledPicture(*frame, pictureSide, name);
        if (!picture) {
            return Error{picture.error()};
        }
        probe.firstPicture = std::move(picture).value();
    }
    return probe;
}

}  // namespace

Result<VideoProbe> ProbeVideo(std::span<const std::uint8_t> bytes, const VideoPlayerSettings& settings,
                              int pictureSide) {
    if (bytes.empty()) {
        return Error{"the file is empty"};
    }
    // Declared before io and opened, and so destroyed after them, because FFmpeg holds its address
    // while they live.
    MemoryReader reader{bytes, 0};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return Error{"out of memory"};
    }
    AvIoContextPtr io(avio_alloc_context(buffer, kIoBufferSize, 0, &reader, &Read, nullptr, &Seek));
    if (!io) {
        // The context takes over the buffer only when it is created; after a failure the buffer is
        // still to be freed here.
        av_free(buffer);
        return Error{"out of memory"};
    }
    auto opened = OpenVideoInput("the file", io.get(), settings, 1);
    if (!opened) {
        return Error{opened.error()};
    }
    return DecodeFirstPicture(*opened, "the file", settings, pictureSide);
}

Result<VideoProbe> ProbeVideoFile(const std::string& path, const VideoPlayerSettings& settings,
                                  int pictureSide) {
    auto opened = OpenVideoInput(path, nullptr, settings, 1);
    if (!opened) {
        return Error{opened.error()};
    }
    return DecodeFirstPicture(*opened, path, settings, pictureSide);
}

// Asks for no picture, so nothing is scaled, and keeps only whether the probe succeeded or why it
// did not.
Status FfmpegVideoCheck::Check(const std::string& path) {
    if (Result<VideoProbe> probe = ProbeVideoFile(path, m_settings); !probe) {
        return Error{probe.error()};
    }
    return {};
}

}  // namespace sheetlens
