#pragma once

#include "platform/capture.h"

// The microphone backend's module ("libsheetlens_microphone.so"): SdlMicrophone behind one entry point.
namespace sheetlens {

inline constexpr const char* kMicrophoneModule = "microphone";
inline constexpr const char* kMicrophoneModuleEntry = "sheetlens_create_microphone";
using CreateMicrophoneService = Microphone* (*)(const char* choice);

}  // namespace sheetlens

// A new SdlMicrophone with the device choice `choice`, owned by the caller.
extern "C" sheetlens::Microphone* sheetlens_create_microphone(const char* choice);
