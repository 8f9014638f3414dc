/*
 * Checks in-memory bytes by decoding them up to the first video frame and reports size, codec and
 * duration. FFmpeg pulls the bytes through the Read and Seek callbacks, which share one
 * MemoryReader on ProbeVideo's stack. The steps build on each other: I/O context, container,
 * stream, decoder, then a loop of packets until a frame comes out. Each FFmpeg object goes into a
 * unique_ptr with its own deleter, so an early error return releases what was made so far.
 */
#include "platform/desktop/media_probe/video_probe.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace sheetlens {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
// A first frame normally comes within a few packets; a file that needs more is not worth waiting for.
constexpr int kMaxPacketsForFirstFrame = 512;

// Read and Seek keep position between 0 and bytes.size(), both included, so the pointer arithmetic
// in Read stays inside the span.
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::int64_t position = 0;
};

int Read(void* opaque, std::uint8_t* buffer, int size) {
    auto& reader = *static_cast<MemoryReader*>(opaque);
    const auto left = static_cast<std::int64_t>(reader.bytes.size()) - reader.position;
    if (left <= 0) {
        // The end must be told by this code, as FFmpeg's read callbacks do not use 0 for it.
        return AVERROR_EOF;
    }
    // With 100000 bytes and a size of 65536, the calls return 65536, then 34464, then the
    // end-of-file code.
    const auto count = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buffer, reader.bytes.data() + reader.position, static_cast<std::size_t>(count));
    reader.position += count;
    return count;
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto& reader = *static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<std::int64_t>(reader.bytes.size());
    // A size query, not a move: position must stay as it is.
    if ((whence & AVSEEK_SIZE) != 0) {
        return size;
    }
    std::int64_t target = 0;
    // AVSEEK_FORCE is only a hint that may be or-ed into whence, so it is masked off before the
    // comparison.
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
    // A target equal to size is allowed; the next Read then reports the end. A refused seek leaves
    // position untouched.
    if (target < 0 || target > size) {
        return -1;
    }
    reader.position = target;
    return target;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        if (io != nullptr) {
            // FFmpeg may have replaced the buffer it was given, so the one the context holds now
            // is freed, and before the context, which does not free it.
            av_freep(static_cast<void*>(&io->buffer));
            avio_context_free(&io);
        }
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

Result<VideoProbe> ProbeVideo(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return Error{"the file is empty"};
    }
    MemoryReader reader{bytes, 0};
    // The buffer must come from av_malloc because FFmpeg may free or reallocate it itself.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return Error{"out of memory"};
    }
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, kIoBufferSize, 0, &reader, &Read, nullptr, &Seek));
    if (!io) {
        // Without a context no deleter knows the buffer, so it is freed by hand here.
        av_free(buffer);
        return Error{"out of memory"};
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        return Error{"out of memory"};
    }
    // Set before opening, so that the container is read through the callbacks; the flag keeps
    // FFmpeg from closing an I/O context that io owns.
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context itself when it fails.
    if (const int opened = avformat_open_input(&raw, nullptr, nullptr, nullptr); opened < 0) {
        return Error{fmt::format("not a video container ({})", AvError(opened))};
    }
    // Declared after io, so it is destroyed first, while the I/O context it points to still
    // exists.
    std::unique_ptr<AVFormatContext, FormatDeleter> format(raw);
    if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
        return Error{fmt::format("the streams cannot be read ({})", AvError(found))};
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0) {
        // Since a decoder was asked for, FFmpeg distinguishes a video stream it cannot decode from
        // no video stream.
        return Error{stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video stream"
                                                         : "the file holds no video stream"};
    }
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return Error{fmt::format("the {} decoder cannot be opened", decoder->name)};
    }

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) {
        return Error{"out of memory"};
    }
    bool decoded = false;
    bool flushed = false;
    // Packets of other streams count towards the limit too, since continue still runs the
    // increment.
    for (int packets = 0; !decoded && !flushed && packets < kMaxPacketsForFirstFrame; ++packets) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            avcodec_send_packet(codec.get(), nullptr);  // drain what the decoder holds
            flushed = true;
        } else if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        } else {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            // The packet is reused by the next av_read_frame, so its data is released before any
            // return.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                return Error{fmt::format("its video does not decode ({})", AvError(sent))};
            }
        }
        // Asked after each send, because a decoder may need several packets before its first
        // frame; EAGAIN just means another round.
        const int received = avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0) {
            decoded = true;
        } else if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
            return Error{fmt::format("its video does not decode ({})", AvError(received))};
        }
    }
    if (!decoded) {
        return Error{"no frame of its video decodes"};
    }
    VideoProbe probe;
    probe.width = frame->width;
    probe.height = frame->height;
    probe.codec = decoder->name;
    // An unknown duration is a negative marker and stays 0. FFmpeg counts in microseconds, so
    // 2500000 becomes 2.5 seconds.
    if (format->duration > 0) {
        probe.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    return probe;
}

}  // namespace sheetlens
