#pragma once

#include "platform/desktop/desktop_platform.h"
#include "platform/platform.h"

namespace sheetlens {

// The desktop services of a command that only reads catalog tables: files, downloads and the locale,
// in the data directory of `settings`, whose leftover temp files are removed as MakeDesktopPlatform
// does. libcurl is loaded with the first download (LazyDownloadService), so that reading a local file
// loads none of the viewer's libraries. The other services stay empty.
Platform MakeDesktopTablePlatform(const DesktopSettings& settings);

}  // namespace sheetlens
