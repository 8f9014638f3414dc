#pragma once

#include "platform/platform.h"
#include "platform/platform_recipe.h"

namespace sheetlens {

// The desktop's camera sources: webcams through Video4Linux2 and video files through FFmpeg (both from
// the camera module, loaded on the first open), and the headless synthetic scene. The factory of the
// desktop platform's CameraService.
Result<std::unique_ptr<CameraSource>> OpenDesktopCameraSource(const CameraSettings& settings);

// The desktop's one assembly: every service `recipe.use` names, with the tracker and the drawing the
// recipe chooses; the camera starts closed. Preferences live in the data directory's
// "preferences.json", recordings in the data directory too. With PlatformUse::Viewer, the network is a
// SwitchableNetwork and http(s) downloads and packages are fetched only while it counts as reachable.
// An error (an unknown platform identity, a target database that cannot be opened, a window that
// cannot draw) makes no platform.
Result<Platform> MakeDesktopPlatform(const PlatformRecipe& recipe);

}  // namespace sheetlens
