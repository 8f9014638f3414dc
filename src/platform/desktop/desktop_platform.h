#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/desktop/video/video_player_settings.h"
#include "platform/desktop/video_links/process_video_link_resolver.h"
#include "platform/picture_header.h"
#include "platform/platform.h"

namespace sheetlens {

struct DesktopSettings {
    // Empty: DefaultDataDirectory(). The persistent data directory; the project data folder of the
    // development environment is its subfolder "project".
    std::string dataDirectory;
    // Set: the network counts as reachable (true) or not (false) without probing.
    std::optional<bool> networkOverride;
    // Set: used instead of the locale of the environment.
    std::optional<std::string> localeTag;
    CurlDownloadSettings downloads;
    // Looping, automatic start, volume and pacing of the video player.
    VideoPlayerSettings video;
    // An empty command, or one that cannot be run, leaves the platform without a link resolver.
    VideoLinkResolverSettings videoLinks;
    // Pictures whose header names more pixels are refused before decoding.
    std::uint64_t maxPicturePixels = kDefaultMaxPicturePixels;
    // Temp files of interrupted writes at least this old are removed from the data directory at start.
    std::chrono::seconds leftoverTempFileAge{60};
    // Which platform's rules the app follows (data directory, asset links).
    RuntimePlatform identity = RuntimePlatform::LinuxPlayer;
    // Empty: the device's microphones; "none": none; or one device's name.
    std::string microphone;
    // Empty: UserPicturesDirectory(). The folder that holds the gallery album.
    std::string galleryDirectory;
    // Receives the error lines of the backends that have no caller to report to (preferences, a
    // permission request that cannot be put to the user).
    std::function<void(std::string_view)> onError;
};

// The desktop's camera sources: webcams through Video4Linux2 and video files through FFmpeg (both from
// the camera module, loaded on the first open), and the synthetic scene of the sim camera. The factory
// of the desktop platform's CameraService.
Result<std::unique_ptr<CameraSource>> OpenDesktopCameraSource(const CameraSettings& settings);

// The package cache in its folder of the data directory, downloading through `downloads`; both
// services must outlive it.
std::unique_ptr<AssetPackageCache> MakeAssetPackageCache(const std::string& dataDirectory,
                                                         DownloadService& downloads,
                                                         const PictureCodec& codec);

// The real backends; the camera starts closed. Preferences live in dataDirectory + "/preferences.json",
// recordings in the data directory too. The renderer is left to the caller.
Platform MakeDesktopPlatform(const DesktopSettings& settings);

}  // namespace sheetlens
