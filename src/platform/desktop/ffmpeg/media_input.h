#pragma once

// Opening a media input for reading, the one place where FFmpeg is told which protocols and which
// containers it may use. Bytes from outside must not reach demuxers that open further files or URLs
// named inside them (playlists, concatenation lists), so every caller names what it allows.

#include <string>

#include "platform/desktop/ffmpeg/av_handles.h"

namespace sheetlens {

// FFmpeg's demuxer names of the containers played; a demuxer is allowed when one of its names is here.
inline constexpr const char* kAllowedAudioFormats = "wav,mp3,ogg";
inline constexpr const char* kAllowedVideoFormats = "mov,mp4,matroska,webm,avi";
// FFmpeg's protocol names: the local file alone.
inline constexpr const char* kFileProtocolOnly = "file";

struct MediaInputOptions {
    // A local file, opened as "file:<path>" so that a name such as "x:y" or "clip%d.avi" is not read
    // as a protocol or an image series. Unused when `reader` is set.
    std::string path;
    // Reads the bytes through this instead; not owned, it must outlive the opened input.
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
