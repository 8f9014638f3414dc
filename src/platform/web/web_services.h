#pragma once

// The browser's backends of the platform services (files, preferences, downloads, network, camera,
// video, audio, links, device), installed on a Platform the web assembly made.

#include "platform/platform.h"
#include "platform/platform_recipe.h"
#include "platform/result.h"

namespace sheetlens {

Status InstallWebServices(Platform& platform, const PlatformRecipe& recipe);

}  // namespace sheetlens
