/*
 * Assembles the desktop's Platform from a recipe, in one of three extents. Tracking use gets a
 * codec, a clock and the tracker; other uses start from the table platform and add network, codec
 * and clock; the viewer alone goes on to the device, media, download, link, tracking and drawing
 * services. The order of assembly matters, because later services are handed references or
 * pointers to earlier ones: downloads are wrapped by the network gate before packages and cloud
 * recognition receive them, and audio exists before the video player. Optional parts that fail are
 * reported through the recipe's callbacks, while a failing tracker or window ends the assembly
 * with an error.
 */
#include "platform/desktop/desktop_platform.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/desktop/asset_packages/lazy_asset_package_cache.h"
#include "platform/desktop/audio/lazy_audio.h"
#include "platform/desktop/camera/camera_module.h"
#include "platform/desktop/device/desktop_device.h"
#include "platform/desktop/device/env_locale.h"
#include "platform/desktop/device/steady_clock.h"
#include "platform/desktop/display/display.h"
#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/desktop/gallery/folder_gallery_saver.h"
#include "platform/desktop/gestures/sdl_gestures.h"
#include "platform/desktop/microphone/lazy_microphone.h"
#include "platform/desktop/network/interface_network.h"
#include "platform/desktop/recorder/lazy_recording_service.h"
#include "platform/desktop/share/desktop_share_sheet.h"
#include "platform/desktop/table_platform.h"
#include "platform/desktop/video/lazy_video_check.h"
#include "platform/desktop/video/lazy_video_player.h"
#include "platform/desktop/video_links/process_video_link_resolver.h"
#include "platform/headless/null_renderer.h"
#include "platform/headless/on_demand_renderer.h"
#include "platform/headless/scripted_tracker.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/input.h"
#include "platform/make_platform.h"
#include "platform/partial_file.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/portable/network/network_gated_downloads.h"
#include "platform/portable/preferences/json_preference_store.h"
#include "platform/portable/tracking/opencv_cloud_recognition.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"
#include "platform/portable/tracking/target_database.h"
#include "platform/storage_layout.h"
#include "platform/switchable_network.h"

namespace sheetlens {

Result<std::unique_ptr<CameraSource>> OpenDesktopCameraSource(const CameraSettings& settings) {
    switch (settings.kind) {
        case CameraSourceKind::Webcam:
        case CameraSourceKind::File:
            // Webcams and files share one path; the module tells them apart by `settings.kind`.
            return OpenCameraThroughModule(settings);
        case CameraSourceKind::Synthetic:
            return OpenSyntheticScene(settings);
        case CameraSourceKind::None:
            break;
    }
    return Error{"no camera source chosen"};
}

namespace {

// The recipe's callbacks may be left unset, and calling an empty std::function would throw, so
// messages without a listener are dropped.
void Tell(const std::function<void(std::string_view)>& to, std::string_view line) {
    if (to) {
        to(line);
    }
}

// The program the recipe names, or the resolver that ships with the viewer when yt-dlp is there.
std::vector<std::string> VideoLinkCommand(const PlatformRecipe& recipe) {
    // A resolver set in the recipe wins without any search, even when its command is empty.
    if (recipe.videoLinkResolver) {
        return *recipe.videoLinkResolver;
    }
    std::error_code noLink;
    // Where the running program lies, for the search below. A failed read gives an empty path
    // rather than an exception.
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", noLink).string();
    const char* path = std::getenv("PATH");
    DefaultVideoLinkResolver found =
        FindDefaultVideoLinkResolver(executable, SHEETLENS_SCRIPTS_DIR, path != nullptr ? path : "");
    if (!found.notice.empty()) {
        Tell(recipe.onNotice, found.notice);
    }
    // The explicit move is needed: returning a member of a local object would copy it.
    return std::move(found.command);
}

// Fills in the tracking services the recipe asks for. With a target database in the viewer,
// `platform.files` and `platform.downloads` must already be set, since both are dereferenced here;
// tracking use has neither, and the check on `recipe.use` keeps it out of that branch.
Status AddTracker(const PlatformRecipe& recipe, Platform& platform) {
    switch (recipe.tracker) {
        case TrackerChoice::None:
            return {};
        case TrackerChoice::Scripted:
            InstallScriptedTracking(recipe.tracking.fieldOfView, platform);
            return {};
        case TrackerChoice::Camera: {
            // Zero or a negative count leaves the thread setting as it is.
            if (recipe.tracking.frameThreads > 0) {
                SetTrackingThreads(recipe.tracking.frameThreads);
            }
            // Within the frame unless live: frame time is simulated in runs, and a script's outcome must not
            // depend on how fast a worker is.
            const RecognitionThread thread =
                recipe.tracking.liveRecognition ? RecognitionThread::Worker : RecognitionThread::Caller;
            platform.tracking = std::make_unique<OpenCvImageTrackingEngine>();
            platform.tracker =
                std::make_unique<OpenCvImageTracker>(TrackingSettingsFor(recipe.tracking, thread));
            if (recipe.use == PlatformUse::Viewer && !recipe.tracking.targetDatabase.empty()) {
                auto database = TargetDatabase::Open(recipe.tracking.targetDatabase, *platform.files,
                                                     *platform.downloads);
                if (!database) {
                    return Error{"settings: app.targetDatabase: " + database.error()};
                }
                // Cloud targets come from the same engine as the marker targets, so runtime ids never
                // clash.
                platform.cloudRecognition = std::make_unique<OpenCvCloudRecognition>(
                    *platform.tracker, *platform.tracking, std::move(database).value());
            }
            return {};
        }
    }
    return {};
}

// Chooses the renderer, and leaves one in place whenever it succeeds. Only a window that cannot
// draw is an error; an offscreen context that cannot be made leads to a notice and the
// NullRenderer. A recipe that asks for window drawing but has no window also ends at the
// NullRenderer.
Status AddRenderer(const PlatformRecipe& recipe, Platform& platform) {
    if (recipe.drawing == DrawingChoice::Window && recipe.window != nullptr) {
        Result<std::unique_ptr<Renderer>> drawn = recipe.window->MakeRenderer();
        if (!drawn) {
            return Error{"the window cannot draw: " + drawn.error()};
        }
        platform.renderer = std::move(drawn).value();
        return {};
    }
    if (recipe.drawing == DrawingChoice::Offscreen && !recipe.drawEveryFrame) {
        // Made on the first frame something reads: a run that reads none makes no GL context at all.
        platform.renderer =
            std::make_unique<OnDemandRenderer>(recipe.screen, OpenOffscreenRenderer, recipe.onNotice);
        return {};
    }
    // Reached only when every frame is to be drawn: the context is then made now, so that its
    // absence is known at start-up.
    if (recipe.drawing == DrawingChoice::Offscreen) {
        Result<std::unique_ptr<Renderer>> offscreen = OpenOffscreenRenderer(recipe.screen);
        if (offscreen) {
            platform.renderer = std::move(offscreen).value();
            return {};
        }
        Tell(recipe.onNotice, "No GL context for drawing (" + offscreen.error() + "): frames are not drawn");
    }
    // Snapshots and recordings still get frames of the screen's size.
    platform.renderer = std::make_unique<NullRenderer>(recipe.screen);
    return {};
}

}  // namespace

Result<Platform> MakeDesktopPlatform(const PlatformRecipe& recipe) {
    const bool viewer = recipe.use == PlatformUse::Viewer;
    RuntimePlatform identity = RuntimePlatform::LinuxPlayer;
    // Parsed before anything is built, so an unknown name fails for every kind of use, though only
    // the viewer's DesktopDevice receives the identity. An empty name means the Linux player.
    if (!recipe.identity.empty()) {
        const auto named = ParseRuntimePlatform(recipe.identity);
        if (!named) {
            return Error{"settings: unknown platform '" + recipe.identity + "'"};
        }
        identity = *named;
    }
    // Tracking use ends here, without files, network, downloads or a renderer.
    if (recipe.use == PlatformUse::Tracking) {
        Platform platform;
        platform.codec = std::make_unique<PngJpegPictureCodec>(recipe.maxPicturePixels);
        platform.clock = std::make_unique<SteadyClock>();
        if (Status tracked = AddTracker(recipe, platform); !tracked) {
            return Error{tracked.error()};
        }
        return platform;
    }
    const std::string dataDirectory =
        recipe.dataDirectory.empty() ? DefaultDataDirectory() : recipe.dataDirectory;
    Platform platform = MakeDesktopTablePlatform(recipe);
    if (viewer) {
        const std::string packages = CachePath(dataDirectory, kAssetPackageFolder);
        // Leftovers are cleared before the services that write to these folders are made. The age
        // from the recipe is passed along with each call.
        RemoveLeftoverTempFiles(packages, recipe.leftoverTempFileAge, recipe.onError);
        // Names taken first and filled later: a recording and its ".part", a package waiting for its check.
        RemoveUnfinishedFiles(dataDirectory, IsRecordingFileName, recipe.leftoverTempFileAge, recipe.onError);
        RemoveUnfinishedFiles(packages, IsAssetPackageCacheName, recipe.leftoverTempFileAge, recipe.onError);
        // The viewer's downloads are loaded at once: it fetches from the first frame.
        CurlDownloadSettings downloads;
        downloads.stallTimeoutSeconds = recipe.downloadStallSeconds;
        downloads.limits = recipe.downloadLimits;
        downloads.spillDirectory = dataDirectory;
        platform.downloads = std::make_unique<CurlDownloadService>(std::move(downloads));
    }
    // Three states: Auto leaves this empty, so the real interfaces decide; On gives true; any
    // other mode gives false.
    std::optional<bool> forced;
    if (recipe.network != NetworkMode::Auto) {
        forced = recipe.network == NetworkMode::On;
    }
    if (viewer) {
        // The scenes see the network as the settings or a script step force it, and fetch nothing
        // remote while it is off; the table tools just try.
        auto network = std::make_unique<SwitchableNetwork>(std::make_unique<InterfaceNetwork>(std::nullopt));
        network->Force(forced);
        // The gate takes over the plain download service and then replaces it in the platform. It
        // refers to the network object itself, which stays where it is when its unique_ptr is
        // moved on the next line; swapping the two lines would dereference an emptied pointer.
        platform.downloads = std::make_unique<NetworkGatedDownloads>(std::move(platform.downloads), *network);
        platform.network = std::move(network);
    } else {
        platform.network = std::make_unique<InterfaceNetwork>(forced);
    }
    platform.codec = std::make_unique<PngJpegPictureCodec>(recipe.maxPicturePixels);
    platform.clock = std::make_unique<SteadyClock>();
    // The table tools stop here; all that follows is for the viewer.
    if (!viewer) {
        return platform;
    }

    platform.preferences =
        std::make_unique<JsonPreferenceStore>(dataDirectory + "/preferences.json", recipe.onError);
    platform.device =
        std::make_unique<DesktopDevice>(identity, DesktopDevice::SystemProbes(), recipe.onError);
    platform.urlOpener = std::make_unique<DesktopUrlOpener>();
    platform.audio = std::make_unique<LazyAudio>();
    platform.camera = std::make_unique<CameraService>(OpenDesktopCameraSource);
    platform.gallery = std::make_unique<FolderGallerySaver>(
        recipe.galleryDirectory.empty() ? UserPicturesDirectory() : recipe.galleryDirectory);
    platform.shareSheet = std::make_unique<DesktopShareSheet>();
    platform.recording = std::make_unique<LazyRecordingService>(dataDirectory);
    platform.microphone = std::make_unique<LazyMicrophone>(recipe.microphone);
    // Shared by the player and by the video check further down, so both work from the same
    // settings. Pacing keeps its default unless lockstep is asked for.
    VideoPlayerSettings video;
    video.loop = recipe.video.loop;
    video.autostart = recipe.video.autostart;
    video.volume = recipe.video.volume;
    if (recipe.video.lockstep) {
        video.pacing = VideoPlayerSettings::Pacing::Lockstep;
    }
    // The player gets a raw pointer to the audio service, so audio must be made first and stay in
    // place while the player uses it.
    platform.videoPlayer = std::make_unique<LazyVideoPlayer>(video, platform.audio.get());
    // Packages too are fetched only while the network counts as on.
    platform.assetPackages =
        std::make_unique<LazyAssetPackageCache>(CachePath(dataDirectory, kAssetPackageFolder),
                                                *platform.downloads, *platform.codec, recipe.packageLimits);
    // Fed by the window's event loop; without a window no gesture ever happens.
    platform.gestures = std::make_unique<SdlGestures>();
    VideoLinkResolverSettings videoLinks;
    videoLinks.command = VideoLinkCommand(recipe);
    // From seconds to whole milliseconds: 12 becomes 12000. Multiplying before the cast keeps a
    // fraction of a second from being cut off first.
    videoLinks.timeout =
        std::chrono::milliseconds(static_cast<long long>(recipe.videoLinkResolverTimeout * 1000));
    // A resolver that cannot run does not stop the viewer: `videoLinkResolver` is just left unset.
    // An empty command is passed over silently, because no program was named that could be
    // missing.
    if (ProcessVideoLinkResolver::CanRun(videoLinks.command)) {
        platform.videoLinkResolver = std::make_unique<ProcessVideoLinkResolver>(videoLinks);
    } else if (!videoLinks.command.empty()) {
        Tell(recipe.onError,
             "The video link resolver \"" + videoLinks.command.front() +
                 "\" cannot be run (a path to an executable is needed); video-hosting links stay off");
    }
    // Through the player's module, loaded at the first downloaded video, so that start-up does not load
    // FFmpeg.
    platform.videoCheck = std::make_unique<LazyVideoCheck>(video);
    // Last, because the tracker may need files and the gated downloads. On an error here or in the
    // renderer, the half-built platform is destroyed with all its services and the caller gets
    // only the message.
    if (Status tracked = AddTracker(recipe, platform); !tracked) {
        return Error{tracked.error()};
    }
    if (Status drawn = AddRenderer(recipe, platform); !drawn) {
        return Error{drawn.error()};
    }
    return platform;
}

}  // namespace sheetlens
