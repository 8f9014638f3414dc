/*
 * Picks the camera source class that fits the requested kind and returns it as a plain
 * CameraSource, passing on the error text of an open that fails. The exported function at the end
 * creates the backend through which this is reached.
 */
#include "platform/desktop/camera/camera_module.h"

#include "platform/desktop/camera/v4l2_camera_source.h"
#include "platform/desktop/camera/video_file_camera_source.h"

namespace sheetlens {
namespace {

class DeviceCameraBackend final : public CameraBackend {
  public:
    Result<std::unique_ptr<CameraSource>> Open(const CameraSettings& settings) override {
        if (settings.kind == CameraSourceKind::Webcam) {
            auto webcam = V4l2CameraSource::Open(settings.device, settings.width, settings.height);
            if (!webcam) {
                return Error{webcam.error()};
            }
            return std::unique_ptr<CameraSource>(std::move(webcam).value());
        }
        if (settings.kind == CameraSourceKind::File) {
            auto file = VideoFileCameraSource::Open(settings.file);
            if (!file) {
                return Error{file.error()};
            }
            return std::unique_ptr<CameraSource>(std::move(file).value());
        }
        return Error{"the camera module opens webcams and video files only"};
    }
};

}  // namespace
}  // namespace sheetlens

// C linkage keeps the symbol name equal to kCameraModuleEntry, by which the loader asks for it,
// and default visibility exports it even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) sheetlens::CameraBackend* sheetlens_create_camera() {
    return new sheetlens::DeviceCameraBackend();
}
