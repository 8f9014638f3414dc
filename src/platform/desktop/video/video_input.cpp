/*
 * Opens a video for decoding and stops with a readable reason at the first step that fails. The
 * order is container, stream details, best video stream, picture size, decoder context and open
 * decoder, so later steps work on what earlier ones filled in. The handles live in the OpenedVideo
 * being built, so an early return releases whatever was opened so far.
 */
#include "platform/desktop/video/video_input.h"

#include <fmt/format.h>

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/media_input.h"

namespace sheetlens {

Status CheckVideoFrameSize(std::string_view path, int width, int height,
                           const VideoPlayerSettings& settings) {
    if (width <= 0 || height <= 0) {
        return Error{fmt::format("{}: the picture has no size", path)};
    }
    // Each side has its own limit, and a side equal to it passes: with the default 4096 by 4096,
    // 4096x2160 is shown and 4100x100 is refused.
    if (width > settings.maxFrameWidth || height > settings.maxFrameHeight) {
        return Error{fmt::format("{}: a frame of {}x{} is larger than the {}x{} this player shows", path,
                                 width, height, settings.maxFrameWidth, settings.maxFrameHeight)};
    }
    return {};
}

Result<OpenedVideo> OpenVideoInput(const std::string& path, AVIOContext* reader,
                                   const VideoPlayerSettings& settings, int decoderThreads) {
    MediaInputOptions options;
    options.path = path;
    options.reader = reader;
    // Only the file itself: no other protocol and no demuxer that follows names written in a file.
    options.protocols = kFileProtocolOnly;
    options.formats = kAllowedVideoFormats;
    MediaInput input = OpenMediaInput(options);
    if (input.outOfMemory) {
        return Error{"out of memory"};
    }
    if (!input.format) {
        return Error{fmt::format("{} cannot be opened as a video ({})", path, AvErrorText(input.error))};
    }
    OpenedVideo video;
    video.format = std::move(input.format);
    if (int code = avformat_find_stream_info(video.format.get(), nullptr); code < 0) {
        return Error{fmt::format("{} is not a readable video ({})", path, AvErrorText(code))};
    }
    const AVCodec* decoder = nullptr;
    // The two -1 values ask for no particular stream, so FFmpeg picks one. The result is an index
    // or a negative error code, and that code tells a file without pictures from one whose
    // pictures have no decoder.
    video.stream = av_find_best_stream(video.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video.stream < 0 || decoder == nullptr) {
        return Error{fmt::format(
            "{} holds no {}", path,
            video.stream == AVERROR_DECODER_NOT_FOUND ? "picture this player can decode" : "video picture")};
    }
    const AVStream& stream = *video.format->streams[video.stream];
    video.width = stream.codecpar->width;
    video.height = stream.codecpar->height;
    // Judges the size the container declares, before a decoder context exists.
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
    // Has to be set before avcodec_open2, which sets up the decoder's threads.
    video.codec->thread_count = decoderThreads;
    if (int code = avcodec_open2(video.codec.get(), decoder, nullptr); code < 0) {
        return Error{
            fmt::format("{}: cannot open the {} decoder ({})", path, decoder->name, AvErrorText(code))};
    }
    return video;
}

}  // namespace sheetlens
