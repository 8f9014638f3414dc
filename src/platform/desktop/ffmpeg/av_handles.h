#pragma once

// One deleter per FFmpeg kind, so that no backend frees one by hand.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace sheetlens {

struct AvPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvCodecContextDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
// For inputs opened by avformat_open_input (OpenMediaInput); output contexts are closed otherwise.
struct AvFormatContextDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct AvIoContextDeleter {
    void operator()(AVIOContext* io) const {
        // FFmpeg may have replaced the buffer it was given; free the one it holds now.
        av_freep(static_cast<void*>(&io->buffer));
        avio_context_free(&io);
    }
};
struct SwsContextDeleter {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvFormatContextPtr = std::unique_ptr<AVFormatContext, AvFormatContextDeleter>;
using AvIoContextPtr = std::unique_ptr<AVIOContext, AvIoContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

}  // namespace sheetlens
