#include "platform/desktop/table_platform.h"

#include <memory>
#include <utility>

#include "platform/desktop/device/env_locale.h"
#include "platform/desktop/downloads/lazy_download_service.h"
#include "platform/desktop/files/local_file_system.h"
#include "platform/partial_file.h"

namespace sheetlens {

Platform MakeDesktopTablePlatform(const DesktopSettings& settings) {
    std::string dataDirectory =
        settings.dataDirectory.empty() ? DefaultDataDirectory() : settings.dataDirectory;
    for (const std::string& directory : {dataDirectory, dataDirectory + "/project"}) {
        RemoveLeftoverTempFiles(directory, settings.leftoverTempFileAge, settings.onError);
    }
    Platform platform;
    platform.files = std::make_unique<LocalFileSystem>(dataDirectory, dataDirectory + "/project");
    CurlDownloadSettings downloads = settings.downloads;
    if (downloads.spillDirectory.empty()) {
        downloads.spillDirectory = dataDirectory;
    }
    platform.downloads = std::make_unique<LazyDownloadService>(std::move(downloads));
    platform.locale = std::make_unique<EnvLocale>(settings.localeTag);
    return platform;
}

}  // namespace sheetlens
