#include "platform/desktop/table_platform.h"

#include <memory>
#include <utility>

#include "platform/desktop/device/env_locale.h"
#include "platform/desktop/downloads/lazy_download_service.h"
#include "platform/make_platform.h"
#include "platform/partial_file.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/storage_layout.h"

namespace sheetlens {

Platform MakeDesktopTablePlatform(const PlatformRecipe& recipe) {
    const std::string dataDirectory =
        recipe.dataDirectory.empty() ? DefaultDataDirectory() : recipe.dataDirectory;
    // Writes cut short by a crash leave their temp files beside their targets; a minute's age keeps a
    // write of another running instance safe.
    for (const std::string& directory : {dataDirectory, dataDirectory + "/project"}) {
        RemoveLeftoverTempFiles(directory, recipe.leftoverTempFileAge, recipe.onError);
    }
    Platform platform;
    platform.files = std::make_unique<LocalFileSystem>(dataDirectory, dataDirectory + "/project");
    CurlDownloadSettings downloads;
    downloads.stallTimeoutSeconds = recipe.downloadStallSeconds;
    downloads.limits = recipe.downloadLimits;
    // Not the system's temp directory, which may be memory itself; leftovers are cleaned up above.
    downloads.spillDirectory = dataDirectory;
    platform.downloads = std::make_unique<LazyDownloadService>(std::move(downloads));
    platform.locale = std::make_unique<EnvLocale>(recipe.localeTag);
    return platform;
}

Platform MakeTablePlatform(const PlatformRecipe& recipe) {
    return MakeDesktopTablePlatform(recipe);
}

}  // namespace sheetlens
