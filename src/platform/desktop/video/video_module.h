#pragma once

#include "platform/audio.h"
#include "platform/desktop/video/video_player_settings.h"
#include "platform/video.h"

// The video player's module ("libsheetlens_video.so"): FfmpegVideoPlayer behind one entry point.
namespace sheetlens {

inline constexpr const char* kVideoModule = "video";
inline constexpr const char* kVideoModuleEntry = "sheetlens_create_video_player";
using CreateVideoPlayerEntry = VideoPlayer* (*)(const VideoPlayerSettings*, Audio*);

}  // namespace sheetlens

// A new FfmpegVideoPlayer with those settings, its sound played through `audio` (may be null), owned
// by the caller.
extern "C" sheetlens::VideoPlayer* sheetlens_create_video_player(
    const sheetlens::VideoPlayerSettings* settings, sheetlens::Audio* audio);
