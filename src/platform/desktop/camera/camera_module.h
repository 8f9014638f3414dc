#pragma once

// The camera backend's module ("libsheetlens_camera.so"): webcams and video files behind one entry
// point, so that FFmpeg is loaded only when a camera is opened.

#include <memory>

#include "platform/camera.h"

namespace sheetlens {

inline constexpr const char* kCameraModule = "camera";
inline constexpr const char* kCameraModuleEntry = "sheetlens_create_camera";

// Opens the sources the module has: CameraSourceKind::Webcam and CameraSourceKind::File.
class CameraBackend {
  public:
    virtual ~CameraBackend() = default;

    // An error for the other kinds, and when the device or file cannot be opened.
    virtual Result<std::unique_ptr<CameraSource>> Open(const CameraSettings& settings) = 0;
};

// Webcams and video files of the process, through the camera module loaded on the first call (it stays
// loaded). An error names the module when it cannot be loaded.
Result<std::unique_ptr<CameraSource>> OpenCameraThroughModule(const CameraSettings& settings);

}  // namespace sheetlens

// A new backend, owned by the caller.
extern "C" sheetlens::CameraBackend* sheetlens_create_camera();
