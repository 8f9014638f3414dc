/*
 * Turns the app settings into a running desktop platform and wraps some of its services. The
 * settings are copied into a DesktopSettings, the backends are made from that, and then the
 * network, the downloads and the package cache are replaced in this order, because each later one
 * is built on the earlier ones. NetworkGatedDownloads asks the shared network before it passes a
 * request on.
 */
#include "app_platform.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/desktop/desktop_platform.h"
#include "platform/desktop/device/desktop_device.h"
#include "platform/sim/null_renderer.h"
#include "platform/storage_layout.h"

namespace sheetlens {

std::unique_ptr<Download> NetworkGatedDownloads::Start(const DownloadRequest& request) {
    // Reachability is asked at each start, so forcing the network on or off affects the next
    // request. URLs that do not count as remote content go through even while the network is off.
    if (IsRemoteContentUrl(request.url) && !m_network.IsReachable()) {
        return std::make_unique<FailedDownload>(request.url, "network unreachable");
    }
    return m_inner->Start(request);
}

Result<AppPlatform> MakeAppPlatform(const AppSettings& settings,
                                    std::function<void(std::string_view)> onError) {
    DesktopSettings desktop;
    desktop.dataDirectory = settings.dataDirectory;
    desktop.downloads.limits = settings.downloadLimits;
    // Megapixels become whole pixels: 2.5 gives 2,500,000.
    desktop.maxPicturePixels = static_cast<std::uint64_t>(settings.maxPictureMegapixels * 1e6);
    desktop.onError = std::move(onError);
    desktop.microphone = settings.microphone;
    desktop.galleryDirectory = settings.galleryDirectory;
    std::string resolverNotice;
    // A resolver given as empty is still a choice: the flag skips the search and the command stays
    // empty.
    if (settings.videoLinkResolverGiven || !settings.videoLinkResolver.empty()) {
        desktop.videoLinks.command = settings.videoLinkResolver;
    } else {
        // With an error_code, read_symlink returns an empty path on failure instead of throwing,
        // and the search goes on without the executable's location.
        std::error_code noLink;
        const std::string executable = std::filesystem::read_symlink("/proc/self/exe", noLink).string();
        const char* path = std::getenv("PATH");
        DefaultVideoLinkResolver found =
            FindDefaultVideoLinkResolver(executable, SHEETLENS_SCRIPTS_DIR, path != nullptr ? path : "");
        desktop.videoLinks.command = std::move(found.command);
        resolverNotice = std::move(found.notice);
    }
    desktop.videoLinks.timeout =
        std::chrono::milliseconds(static_cast<long long>(settings.videoLinkResolverTimeout * 1000));
    desktop.video.loop = settings.videoLoop;
    desktop.video.autostart = settings.videoAutostart;
    desktop.video.volume = settings.videoVolume;
    if (settings.lockstepVideo) {
        desktop.video.pacing = VideoPlayerSettings::Pacing::Lockstep;
    }
    if (!settings.platform.empty()) {
        const auto identity = ParseRuntimePlatform(settings.platform);
        if (!identity) {
            return Error{"settings: unknown platform '" + settings.platform + "'"};
        }
        desktop.identity = *identity;
    }
    AppPlatform app{MakeDesktopPlatform(desktop), nullptr, {}};
    if (!resolverNotice.empty()) {
        app.notices.push_back(std::move(resolverNotice));
    }
    // Until a display backend draws, the screen is the null renderer's: snapshots and recordings still
    // get frames of the screen's size.
    app.platform.renderer = std::make_unique<NullRenderer>();
    auto network = std::make_unique<SwitchableNetwork>(std::move(app.platform.network));
    if (settings.network != NetworkMode::Auto) {
        network->Force(settings.network == NetworkMode::On);
    }
    // Taken before ownership moves into the platform below. The object stays at its heap address,
    // so this pointer and the downloads' reference remain valid after the moves.
    app.network = network.get();
    app.platform.downloads =
        std::make_unique<NetworkGatedDownloads>(std::move(app.platform.downloads), *network);
    // Packages too are fetched only while the network counts as on.
    app.platform.assetPackages = MakeAssetPackageCache(app.platform.files->PersistentDataPath(),
                                                       *app.platform.downloads, *app.platform.codec);
    app.platform.network = std::move(network);
    return app;
}

}  // namespace sheetlens
