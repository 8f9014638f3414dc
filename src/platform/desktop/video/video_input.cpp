/*
 * Opens a video for decoding in a fixed order: the container, its best picture stream, the size
 * limits, and last the decoder. What has been opened is held by the OpenedVideo, so a failure at a
 * later step releases it on return. The size check stands apart because the player's worker
 * applies it again to each decoded frame.
 */
#include "platform/desktop/video/video_input.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace sheetlens {

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Status CheckVideoFrameSize(std::string_view path, int width, int height,
                           const VideoPlayerSettings& settings) {
    if (width <= 0 || height <= 0) {
        return Error{fmt::format("{}: the picture has no size", path)};
    }
    if (width > settings.maxFrameWidth || height > settings.maxFrameHeight) {
        return Error{fmt::format("{}: a frame of {}x{} is larger than the {}x{} this player shows", path,
                                 width, height, settings.maxFrameWidth, settings.maxFrameHeight)};
    }
    return {};
}

// With a reader, the data comes through it and path serves only for messages; without one, path is
// opened. The "file:" prefix keeps a colon inside a path from being taken for the end of a
// protocol name.
Result<OpenedVideo> OpenVideoInput(const std::string& path, AVIOContext* reader,
                                   const VideoPlayerSettings& settings, int decoderThreads) {
    AVFormatContext* rawFormat = nullptr;
    if (reader != nullptr) {
        rawFormat = avformat_alloc_context();
        if (rawFormat == nullptr) {
            return Error{"out of memory"};
        }
        rawFormat->pb = reader;
        // Tells FFmpeg that the reader is the caller's, so closing the format context does not
        // close it.
        rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* options = nullptr;
    // Only the file itself: no other protocol and no demuxer that follows names written in a file.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAllowedVideoFormats, 0);
    // avformat_open_input frees the context itself when it fails.
    const int openCode = avformat_open_input(
        &rawFormat, reader != nullptr ? nullptr : ("file:" + path).c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
    // whether or not opening succeeded.
    av_dict_free(&options);
    if (openCode < 0) {
        return Error{fmt::format("{} cannot be opened as a video ({})", path, AvErrorText(openCode))};
    }
    OpenedVideo video;
    video.format.reset(rawFormat);
    if (int code = avformat_find_stream_info(video.format.get(), nullptr); code < 0) {
        return Error{fmt::format("{} is not a readable video ({})", path, AvErrorText(code))};
    }
    const AVCodec* decoder = nullptr;
    video.stream = av_find_best_stream(video.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    // When no stream is found, stream holds a negative error code, which also chooses the message.
    if (video.stream < 0 || decoder == nullptr) {
        return Error{fmt::format(
            "{} holds no {}", path,
            video.stream == AVERROR_DECODER_NOT_FOUND ? "picture this player can decode" : "video picture")};
    }
    const AVStream& stream = *video.format->streams[video.stream];
    video.width = stream.codecpar->width;
    video.height = stream.codecpar->height;
    // Comes before the decoder is set up, so a picture over the limits never gets one.
    if (Status size = CheckVideoFrameSize(path, video.width, video.height, settings); !size) {
        return Error{size.error()};
    }
    video.codec.reset(avcodec_alloc_context3(decoder));
    if (!video.codec) {
        return Error{"out of memory"};
    }
    if (int code = avcodec_parameters_to_context(video.codec.get(), stream.codecpar); code < 0) {
        return Error{fmt::format("{}: bad picture parameters ({})", path, AvErrorText(code))};
    }
    // Has to be set before avcodec_open2, which starts the decoder's threads.
    video.codec->thread_count = decoderThreads;
    if (int code = avcodec_open2(video.codec.get(), decoder, nullptr); code < 0) {
        return Error{
            fmt::format("{}: cannot open the {} decoder ({})", path, decoder->name, AvErrorText(code))};
    }
    return video;
}

}  // namespace sheetlens
