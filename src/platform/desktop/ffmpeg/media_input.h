#pragma once

// Every caller names what it allows: outside bytes must not reach demuxers that open what they name.

#include <string>

#include "platform/desktop/ffmpeg/av_handles.h"

namespace sheetlens {

// FFmpeg's demuxer names of the containers played; a demuxer is allowed when one of its names is here.
inline constexpr const char* kAllowedAudioFormats = "wav,mp3,ogg";
inline constexpr const char* kAllowedVideoFormats = "mov,mp4,matroska,webm,avi";
inline constexpr const char* kFileProtocolOnly = "file";

struct MediaInputOptions {
    // Opened as "file:<path>", so that names like "x:y" or "clip%d.avi" stay file names.
    std::string path;
    // Read instead of `path`; not owned, it must outlive the opened input.
    AVIOContext* reader = nullptr;
    // FFmpeg's protocol_whitelist (comma separated); null leaves FFmpeg's default.
    const char* protocols = nullptr;
    // FFmpeg's format_whitelist (demuxer names, comma separated); null allows every demuxer.
    const char* formats = nullptr;
};

struct MediaInput {
    // Null when opening failed.
    AvFormatContextPtr format;
    // avformat_open_input's error code when it failed (AvErrorText says it in words).
    int error = 0;
    // No format context could be made for `reader`; `error` is then 0.
    bool outOfMemory = false;
};

// Opens the input's container (no stream information read yet).
MediaInput OpenMediaInput(const MediaInputOptions& options);

}  // namespace sheetlens
