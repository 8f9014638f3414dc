/*
 * Creates the FFmpeg audio backend behind an exported, unmangled C symbol.
 */
#include "platform/desktop/audio/audio_module.h"

#include "platform/desktop/audio/ffmpeg_audio.h"

extern "C" __attribute__((visibility("default"))) sheetlens::Audio* sheetlens_create_audio() {
    return new sheetlens::FfmpegAudio();
}
