#include "platform/desktop/desktop_platform.h"

#include <memory>
#include <utility>

#include "platform/desktop/asset_packages/lazy_asset_package_cache.h"
#include "platform/desktop/audio/lazy_audio.h"
#include "platform/desktop/camera/camera_module.h"
#include "platform/desktop/codecs/png_jpeg_picture_codec.h"
#include "platform/desktop/device/desktop_device.h"
#include "platform/desktop/device/env_locale.h"
#include "platform/desktop/device/steady_clock.h"
#include "platform/desktop/files/local_file_system.h"
#include "platform/desktop/gallery/folder_gallery_saver.h"
#include "platform/desktop/gestures/sdl_gestures.h"
#include "platform/desktop/microphone/lazy_microphone.h"
#include "platform/desktop/network/interface_network.h"
#include "platform/desktop/preferences/json_preference_store.h"
#include "platform/desktop/recorder/lazy_recording_service.h"
#include "platform/desktop/share/desktop_share_sheet.h"
#include "platform/desktop/video/lazy_video_check.h"
#include "platform/desktop/video/lazy_video_player.h"
#include "platform/partial_file.h"
#include "platform/sim/synthetic_camera_source.h"
#include "platform/storage_layout.h"

namespace sheetlens {

std::unique_ptr<AssetPackageCache> MakeAssetPackageCache(const std::string& dataDirectory,
                                                         DownloadService& downloads,
                                                         const PictureCodec& codec) {
    return std::make_unique<LazyAssetPackageCache>(CachePath(dataDirectory, kAssetPackageFolder), downloads,
                                                   codec);
}

Result<std::unique_ptr<CameraSource>> OpenDesktopCameraSource(const CameraSettings& settings) {
    switch (settings.kind) {
        case CameraSourceKind::Webcam:
        case CameraSourceKind::File:
            return OpenCameraThroughModule(settings);
        case CameraSourceKind::Synthetic:
            return OpenSyntheticScene(settings);
        case CameraSourceKind::None:
            break;
    }
    return Error{"no camera source chosen"};
}

Platform MakeDesktopPlatform(const DesktopSettings& settings) {
    std::string dataDirectory =
        settings.dataDirectory.empty() ? DefaultDataDirectory() : settings.dataDirectory;
    // Writes cut short by a crash leave their temp files beside their targets; a minute's age keeps a
    // write of another running instance safe.
    const std::string packages = CachePath(dataDirectory, kAssetPackageFolder);
    for (const std::string& directory : {dataDirectory, dataDirectory + "/project", packages}) {
        RemoveLeftoverTempFiles(directory, settings.leftoverTempFileAge, settings.onError);
    }
    // Names taken first and filled later: a recording and its ".part", a package waiting for its check.
    RemoveUnfinishedFiles(dataDirectory, IsRecordingFileName, settings.leftoverTempFileAge, settings.onError);
    RemoveUnfinishedFiles(packages, IsAssetPackageCacheName, settings.leftoverTempFileAge, settings.onError);
    Platform platform;
    platform.files = std::make_unique<LocalFileSystem>(dataDirectory, dataDirectory + "/project");
    platform.preferences =
        std::make_unique<JsonPreferenceStore>(dataDirectory + "/preferences.json", settings.onError);
    CurlDownloadSettings downloads = settings.downloads;
    if (downloads.spillDirectory.empty()) {
        // Not the system's temp directory, which may be memory itself; leftovers are cleaned up above.
        downloads.spillDirectory = dataDirectory;
    }
    platform.downloads = std::make_unique<CurlDownloadService>(std::move(downloads));
    platform.network = std::make_unique<InterfaceNetwork>(settings.networkOverride);
    platform.codec = std::make_unique<PngJpegPictureCodec>(settings.maxPicturePixels);
    platform.locale = std::make_unique<EnvLocale>(settings.localeTag);
    platform.clock = std::make_unique<SteadyClock>();
    platform.device =
        std::make_unique<DesktopDevice>(settings.identity, DesktopDevice::SystemProbes(), settings.onError);
    platform.urlOpener = std::make_unique<DesktopUrlOpener>();
    platform.audio = std::make_unique<LazyAudio>();
    platform.camera = std::make_unique<CameraService>(OpenDesktopCameraSource);
    platform.gallery = std::make_unique<FolderGallerySaver>(
        settings.galleryDirectory.empty() ? UserPicturesDirectory() : settings.galleryDirectory);
    platform.shareSheet = std::make_unique<DesktopShareSheet>();
    platform.recording = std::make_unique<LazyRecordingService>(dataDirectory);
    platform.microphone = std::make_unique<LazyMicrophone>(settings.microphone);
    platform.videoPlayer = std::make_unique<LazyVideoPlayer>(settings.video, platform.audio.get());
    platform.assetPackages = MakeAssetPackageCache(dataDirectory, *platform.downloads, *platform.codec);
    // Fed by the window's event loop; without a window no gesture ever happens.
    platform.gestures = std::make_unique<SdlGestures>();
    if (ProcessVideoLinkResolver::CanRun(settings.videoLinks.command)) {
        platform.videoLinkResolver = std::make_unique<ProcessVideoLinkResolver>(settings.videoLinks);
    } else if (!settings.videoLinks.command.empty() && settings.onError) {
        settings.onError(
            "The video link resolver \"" + settings.videoLinks.command.front() +
            "\" cannot be run (a path to an executable is needed); video-hosting links stay off");
    }
    // Through the player's module, loaded at the first downloaded video, so that start-up does not load
    // FFmpeg.
    platform.videoCheck = std::make_unique<LazyVideoCheck>(settings.video);
    return platform;
}

}  // namespace sheetlens
