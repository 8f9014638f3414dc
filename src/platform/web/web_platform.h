#pragma once

// The browser's one assembly of the platform: the portable backends (picture codec, OpenCV tracker, GL
// renderer on the page's canvas, gesture recogniser), the clock and locale of the page, and the browser
// backends of the other services (web_services.h).

#include <string>

#include "platform/platform.h"
#include "platform/platform_recipe.h"
#include "platform/result.h"

namespace sheetlens {

// Where the viewer's data lives in the page's file system when the settings name no directory.
inline constexpr const char* kWebDataDirectory = "/sheetlens";

// Every service `recipe.use` names; an error when a service the scenes cannot do without is missing
// (files, preferences, downloads, network, device), rather than a viewer that fails on its first frame.
Result<Platform> MakeWebPlatform(const PlatformRecipe& recipe);

}  // namespace sheetlens
