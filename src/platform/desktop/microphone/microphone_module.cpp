/*
 * Exports, under an unmangled name that dlsym can find, the creator of SdlMicrophone.
 */
#include "platform/desktop/microphone/microphone_module.h"

#include "platform/desktop/microphone/sdl_microphone.h"

extern "C" __attribute__((visibility("default"))) sheetlens::Microphone* sheetlens_create_microphone(
    const char* choice) {
    return new sheetlens::SdlMicrophone(choice);
}
