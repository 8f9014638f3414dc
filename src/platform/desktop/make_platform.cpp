#include "platform/make_platform.h"

#include "platform/desktop/desktop_platform.h"

namespace sheetlens {

Result<Platform> MakePlatform(const PlatformRecipe& recipe) {
    return MakeDesktopPlatform(recipe);
}

Result<std::unique_ptr<CameraSource>> OpenCameraSource(const CameraSettings& settings) {
    return OpenDesktopCameraSource(settings);
}

}  // namespace sheetlens
