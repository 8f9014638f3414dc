/*
 * Fills a Platform with the browser's backends, in two stages. Storage and downloads are installed
 * for whatever use the recipe names; device, links, camera, audio and video follow for the viewer
 * alone. InstallWebServices settles the platform identity before it installs anything, then picks
 * the data directory that the file system, the caches and the preferences share. The storage
 * backends are wrapped in synced ones, and finished downloads report their writes through
 * NoteStorageWrite.
 */
#include "platform/web/web_services.h"

#include <emscripten/emscripten.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/partial_file.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/portable/network/network_gated_downloads.h"
#include "platform/portable/preferences/json_preference_store.h"
#include "platform/storage_layout.h"
#include "platform/switchable_network.h"
#include "platform/web/audio/web_audio.h"
#include "platform/web/camera/browser_camera_source.h"
#include "platform/web/device/browser_device.h"
#include "platform/web/downloads/browser_fetch_transport.h"
#include "platform/web/downloads/fetch_download_service.h"
#include "platform/web/network/browser_network.h"
#include "platform/web/storage/persistent_storage.h"
#include "platform/web/storage/synced_storage.h"
#include "platform/web/video/browser_video_link_resolver.h"
#include "platform/web/video/browser_video_player.h"
#include "platform/web/web_platform.h"

namespace sheetlens {
namespace {

// The browser's clock counts milliseconds and the download service is given seconds: 2500 becomes
// 2.5.
double PageSeconds() {
    return emscripten_get_now() / 1000.0;
}

void InstallStorage(Platform& platform, const PlatformRecipe& recipe, const std::string& dataDirectory) {
    // As on the desktop: writes cut short (here: a tab closed mid-write) leave temp files beside their
    // targets, and the storage copies them like any file.
    for (const std::string& directory : {dataDirectory, dataDirectory + "/project"}) {
        RemoveLeftoverTempFiles(directory, recipe.leftoverTempFileAge, recipe.onError);
    }
    // Built after the clean-up above, so the file system starts on directories already rid of old
    // temp files.
    platform.files = std::make_unique<SyncedFileSystem>(
        std::make_unique<LocalFileSystem>(dataDirectory, dataDirectory + "/project"));
    // Recordings, asset packages and preferences concern the viewer; for another use their files
    // are left alone and platform.preferences is not set here.
    if (recipe.use == PlatformUse::Viewer) {
        const std::string packages = CachePath(dataDirectory, kAssetPackageFolder);
        RemoveLeftoverTempFiles(packages, recipe.leftoverTempFileAge, recipe.onError);
        RemoveUnfinishedFiles(dataDirectory, IsRecordingFileName, recipe.leftoverTempFileAge, recipe.onError);
        RemoveUnfinishedFiles(packages, IsAssetPackageCacheName, recipe.leftoverTempFileAge, recipe.onError);
        platform.preferences = std::make_unique<SyncedPreferenceStore>(
            std::make_unique<JsonPreferenceStore>(dataDirectory + "/preferences.json", recipe.onError));
    }
}

void InstallDownloads(Platform& platform, const PlatformRecipe& recipe) {
    FetchDownloadSettings downloads;
    downloads.stallTimeoutSeconds = recipe.downloadStallSeconds;
    downloads.limits = recipe.downloadLimits;
    platform.downloads = std::make_unique<FetchDownloadService>(
        downloads, std::make_unique<BrowserFetchTransport>(), PageSeconds, NoteStorageWrite);

    // Three states in one optional: Auto leaves it empty, On makes it true, and any other mode
    // makes it false.
    std::optional<bool> forced;
    if (recipe.network != NetworkMode::Auto) {
        forced = recipe.network == NetworkMode::On;
    }
    // Held in a local first because the gate below needs the object itself. Moving the unique_ptr
    // into the platform later does not move the object, so a reference taken before stays valid as
    // long as platform.network keeps it.
    auto network = std::make_unique<SwitchableNetwork>(std::make_unique<BrowserNetwork>());
    network->Force(forced);
    if (recipe.use == PlatformUse::Viewer) {
        // As on the desktop: the scenes fetch nothing remote while the network counts as off (the
        // browser offline, the settings or a script step); the table tools just try.
        platform.downloads = std::make_unique<NetworkGatedDownloads>(std::move(platform.downloads), *network);
    }
    platform.network = std::move(network);
}

}  // namespace

Status InstallWebServices(Platform& platform, const PlatformRecipe& recipe) {
    RuntimePlatform identity = BrowserDevice::PagePlatform();
    if (!recipe.identity.empty()) {
        // An unknown name returns before the first install, so the platform is left as it came in.
        // The name is checked for the table tools too, though just the viewer's device receives
        // it.
        const auto named = ParseRuntimePlatform(recipe.identity);
        if (!named) {
            return Error{"settings: unknown platform '" + recipe.identity + "'"};
        }
        identity = *named;
    }
    const std::string dataDirectory = recipe.dataDirectory.empty() ? kWebDataDirectory : recipe.dataDirectory;
    InstallStorage(platform, recipe, dataDirectory);
    InstallDownloads(platform, recipe);
    // The table tools stop here with files, downloads and network.
    if (recipe.use != PlatformUse::Viewer) {
        return Status::Ok();
    }
    platform.device = std::make_unique<BrowserDevice>(identity);
    platform.urlOpener = std::make_unique<BrowserUrlOpener>();
    platform.camera = std::make_unique<CameraService>(OpenWebCameraSource);
    platform.audio = std::make_unique<WebAudio>();
    BrowserVideoSettings video;
    video.loop = recipe.video.loop;
    video.autostart = recipe.video.autostart;
    video.volume = recipe.video.volume;
    platform.videoPlayer = std::make_unique<BrowserVideoPlayer>(video);
    platform.videoLinkResolver = std::make_unique<BrowserVideoLinkResolver>();
    return Status::Ok();
}

void MountPersistentStorage(std::function<void(Status)> done) {
    // Calls the two-argument overload, not itself. The mount point is fixed, so a
    // recipe.dataDirectory outside it is not covered by this mount.
    MountPersistentStorage(kWebDataDirectory, std::move(done));
}

}  // namespace sheetlens
