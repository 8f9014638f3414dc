#include <memory>
#include <string>

#include "platform/desktop/camera/camera_module.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {

Result<std::unique_ptr<CameraSource>> OpenCameraThroughModule(const CameraSettings& settings) {
    // Made once per process, on the main loop; a module that failed to load fails every open alike.
    static Result<std::unique_ptr<CameraBackend>> backend =
        CreateFromModule<CameraBackend>(kCameraModule, kCameraModuleEntry);
    if (!backend) {
        return Error{backend.error()};
    }
    return (*backend)->Open(settings);
}

}  // namespace sheetlens
