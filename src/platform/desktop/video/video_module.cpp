/*
 * Exports two factory functions under unmangled C names with default visibility, so that a loader
 * can look them up by name. Both work on a copy of the given settings, or on the defaults when the
 * pointer is null.
 */
#include "platform/desktop/video/video_module.h"

#include "platform/desktop/video/ffmpeg_video_player.h"
#include "platform/desktop/video/video_probe.h"

extern "C" __attribute__((visibility("default"))) sheetlens::VideoPlayer* sheetlens_create_video_player(
    const sheetlens::VideoPlayerSettings* settings, sheetlens::Audio* audio) {
    return new sheetlens::FfmpegVideoPlayer(
        settings != nullptr ? *settings : sheetlens::VideoPlayerSettings{}, audio);
}

extern "C" __attribute__((visibility("default"))) sheetlens::VideoFileCheck* sheetlens_create_video_check(
    const sheetlens::VideoPlayerSettings* settings) {
    return new sheetlens::FfmpegVideoCheck(settings != nullptr ? *settings
                                                               : sheetlens::VideoPlayerSettings{});
}
