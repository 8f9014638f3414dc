#pragma once

// Opening a video as the player shows it: which containers, which stream, which decoder and which
// picture sizes. Shared by the player and by the check that a downloaded file will play, so that both
// refuse the same files. Internal to the video backend: the FFmpeg types stay behind its targets.

#include <string>
#include <string_view>

#include "platform/desktop/ffmpeg/av_handles.h"
#include "platform/desktop/video/video_player_settings.h"
#include "platform/result.h"

namespace sheetlens {

struct OpenedVideo {
    AvFormatContextPtr format;
    AvCodecContextPtr codec;
    int stream = -1;
    int width = 0;
    int height = 0;
};

// Opens the file at `path`, or, when `reader` is given, the bytes it reads (`path` then only names the
// video in errors; the reader must outlive the result). Only the file protocol and the allowed
// containers are used, so nothing named inside a file makes FFmpeg open anything else.
Result<OpenedVideo> OpenVideoInput(const std::string& path, AVIOContext* reader,
                                   const VideoPlayerSettings& settings, int decoderThreads);

// A picture size the player shows.
Status CheckVideoFrameSize(std::string_view path, int width, int height, const VideoPlayerSettings& settings);

}  // namespace sheetlens
