#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/downloads/curl_download_service.h"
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

// The real backends; the camera starts closed. Preferences live in dataDirectory + "/preferences.json",
// recordings in the data directory too. The renderer is left to the caller.
Platform MakeDesktopPlatform(const DesktopSettings& settings);

}  // namespace sheetlens
