#pragma once

#include "platform/audio.h"
#include "platform/desktop/video/video_player_settings.h"
#include "platform/video.h"
#include "platform/video_file_check.h"

// The video player's module ("libsheetlens_video.so"): FfmpegVideoPlayer behind one entry point, and
// the check that a file opens in it behind another.
namespace sheetlens {

inline constexpr const char* kVideoModule = "video";
inline constexpr const char* kVideoModuleEntry = "sheetlens_create_video_player";
using CreateVideoPlayerEntry = VideoPlayer* (*)(const VideoPlayerSettings*, Audio*);
inline constexpr const char* kVideoCheckEntry = "sheetlens_create_video_check";
using CreateVideoCheckEntry = VideoFileCheck* (*)(const VideoPlayerSettings*);

}  // namespace sheetlens

// A new FfmpegVideoPlayer with those settings, its sound played through `audio` (may be null), owned
// by the caller.
extern "C" sheetlens::VideoPlayer* sheetlens_create_video_player(
    const sheetlens::VideoPlayerSettings* settings, sheetlens::Audio* audio);

// A new FfmpegVideoCheck that refuses what a player with those settings refuses, owned by the caller.
extern "C" sheetlens::VideoFileCheck* sheetlens_create_video_check(
    const sheetlens::VideoPlayerSettings* settings);
