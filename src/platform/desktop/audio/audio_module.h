#pragma once

#include "platform/audio.h"

// The audio backend's module ("libsheetlens_audio.so"): FfmpegAudio behind one entry point.
namespace sheetlens {

inline constexpr const char* kAudioModule = "audio";
inline constexpr const char* kAudioModuleEntry = "sheetlens_create_audio";

}  // namespace sheetlens

// A new FfmpegAudio, owned by the caller.
extern "C" sheetlens::Audio* sheetlens_create_audio();
