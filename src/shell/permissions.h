#pragma once

// Ask for the run-time permissions the camera view and the AR recording need, at set-up. The answer
// is not awaited: the platform's prompt is on its own from there.

#include "engine/engine.h"

namespace sheetlens {

inline constexpr const char* kCameraPermission = "android.permission.CAMERA";
inline constexpr const char* kMicrophonePermission = "android.permission.RECORD_AUDIO";

class CameraPermission final : public ComponentOf<CameraPermission> {
  protected:
    void Start() override;
};

class MicrophonePermission final : public ComponentOf<MicrophonePermission> {
  protected:
    void Start() override;
};

}  // namespace sheetlens
