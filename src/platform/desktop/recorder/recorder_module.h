#pragma once

#include "platform/capture.h"

// The recording backend's module ("libsheetlens_recorder.so"): FfmpegRecordingService behind one entry
// point.
namespace sheetlens {

inline constexpr const char* kRecorderModule = "recorder";
inline constexpr const char* kRecorderModuleEntry = "sheetlens_create_recorder";
using CreateRecorderService = RecordingService* (*)(const char* directory);

}  // namespace sheetlens

// A new FfmpegRecordingService writing into `directory`, owned by the caller.
extern "C" sheetlens::RecordingService* sheetlens_create_recorder(const char* directory);
