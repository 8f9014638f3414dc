#pragma once

#include "platform/platform.h"
#include "platform/platform_recipe.h"

namespace sheetlens {

// The part of the desktop's assembly that a command reading catalog tables needs: files, downloads and
// the locale, in the recipe's data directory, whose leftover temp files are removed as the viewer's
// assembly does. It is a library of its own so that the executable links it without the viewer's
// libraries: libcurl is loaded with the first download (LazyDownloadService), so reading a local file
// loads none of them. The other services stay empty; MakeDesktopPlatform adds them.
Platform MakeDesktopTablePlatform(const PlatformRecipe& recipe);

}  // namespace sheetlens
