#pragma once

// The platform this build is for, by names every platform defines. The build links one platform
// (src/platform/CMakeLists.txt chooses it), so that app/ reaches it without naming it; the desktop's
// definitions forward to MakeDesktopPlatform and its kin in platform/desktop.

#include <memory>
#include <string>

#include "platform/camera.h"
#include "platform/platform.h"
#include "platform/platform_recipe.h"
#include "platform/result.h"

namespace sheetlens {

// The platform's one assembly: every service `recipe.use` names, with the tracker, the drawing and the
// network the recipe chooses; the camera starts closed. An error makes no platform.
Result<Platform> MakePlatform(const PlatformRecipe& recipe);

// Only what a command reading catalog tables needs (files, downloads, the locale), from a library of
// its own that the executable links without the viewer's libraries. The other services stay empty.
Platform MakeTablePlatform(const PlatformRecipe& recipe);

// The camera sources of the platform's CameraService, for script steps that feed a video file.
Result<std::unique_ptr<CameraSource>> OpenCameraSource(const CameraSettings& settings);

// Where the user's data lives when the settings name no directory.
std::string DefaultDataDirectory();

}  // namespace sheetlens
