#pragma once

// The browser's backends of the platform services (files, preferences, downloads, network, camera,
// video, audio, links, device), installed on a Platform the web assembly made.

#include <functional>

#include "platform/platform.h"
#include "platform/platform_recipe.h"
#include "platform/result.h"

namespace sheetlens {

// Fills in the services the browser serves, in the desktop's layout below `recipe.dataDirectory` (the
// assembly sets it; empty: the web's default). The page's storage must have been mounted first
// (MountPersistentStorage), or the files live in memory for this visit only.
Status InstallWebServices(Platform& platform, const PlatformRecipe& recipe);

// The async step the page's entry awaits before the session starts: mounts the browser's storage at
// the web's data directory and loads the files of earlier visits, then calls `done` (an error: the
// files are kept in memory for this visit only, and the viewer can still run).
void MountPersistentStorage(std::function<void(Status)> done);

}  // namespace sheetlens
