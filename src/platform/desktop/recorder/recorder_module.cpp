/*
 * Exports the service's factory under an unmangled name, so a loader can look it up.
 */
#include "platform/desktop/recorder/recorder_module.h"

#include "platform/desktop/recorder/ffmpeg_recording_service.h"

extern "C" __attribute__((visibility("default"))) sheetlens::RecordingService* sheetlens_create_recorder(
    const char* directory) {
    return new sheetlens::FfmpegRecordingService(directory);
}
