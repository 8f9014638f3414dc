/*
 * Builds a complete Platform for tests, with scripted doubles in most slots and working file and
 * picture services in the other two. Each double goes through Install, which gives the platform
 * ownership and leaves the returned SimPlatform a plain pointer for scripting. The order of the
 * steps matters, because some services are built from others already in their slots. The handles
 * own nothing, so the services live exactly as long as the platform holds them.
 */
#include "platform/sim/sim_platform.h"

#include <memory>
#include <utility>

#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/sim/sim_camera_source.h"

namespace sheetlens {
namespace {

// Hands ownership to `slot` and returns the double's own type for scripting.
template <class T>
T* Install(auto& slot, std::unique_ptr<T> service) {
    // Read before the move, which leaves `service` null. Moving a unique_ptr hands over the object
    // without relocating it, so the handle still points at it.
    T* handle = service.get();
    slot = std::move(service);
    return handle;
}

}  // namespace

SimPlatform MakeSimPlatform(const std::string& dataDir) {
    SimPlatform sim;
    Platform& platform = sim.platform;
    // These two skip Install because SimPlatform has no handle for them; a test reaches them
    // through `platform`.
    platform.files = std::make_unique<LocalFileSystem>(dataDir, dataDir + "/project");
    platform.codec = std::make_unique<PngJpegPictureCodec>();
    sim.downloads = Install(platform.downloads, std::make_unique<SimDownloadService>());
    sim.network = Install(platform.network, std::make_unique<SimNetwork>());
    sim.preferences = Install(platform.preferences, std::make_unique<MemoryPreferenceStore>());
    sim.locale = Install(platform.locale, std::make_unique<SimLocale>());
    sim.clock = Install(platform.clock, std::make_unique<ManualClock>());
    sim.device = Install(platform.device, std::make_unique<SimDevice>());
    sim.urlOpener = Install(platform.urlOpener, std::make_unique<SimUrlOpener>());
    sim.camera = Install(platform.camera, std::make_unique<CameraService>(OpenSimCameraSource));
    // Needs the codec slot filled above, as it dereferences it.
    sim.tracking = Install(platform.tracking, std::make_unique<SimImageTrackingEngine>(*platform.codec));
    sim.tracker = Install(platform.tracker, std::make_unique<ScriptedTracker>());
    // Dereferences the tracking and tracker slots, so both must be installed before this line.
    sim.cloudRecognition = Install(platform.cloudRecognition, std::make_unique<SimCloudRecognition>(
                                                                  *platform.tracking, *platform.tracker));
    sim.videoPlayer = Install(platform.videoPlayer, std::make_unique<SimVideoPlayer>());
    sim.videoCheck = Install(platform.videoCheck, std::make_unique<SimVideoCheck>());
    sim.videoLinkResolver = Install(platform.videoLinkResolver, std::make_unique<SimVideoLinkResolver>());
    sim.audio = Install(platform.audio, std::make_unique<SimAudio>());
    sim.assetPackages = Install(platform.assetPackages, std::make_unique<SimAssetPackageCache>());
    sim.gestures = Install(platform.gestures, std::make_unique<SimGestures>());
    sim.gallery = Install(platform.gallery, std::make_unique<SimGallerySaver>());
    sim.shareSheet = Install(platform.shareSheet, std::make_unique<SimShareSheet>());
    sim.recording = Install(platform.recording, std::make_unique<SimRecordingService>());
    sim.microphone = Install(platform.microphone, std::make_unique<SimMicrophone>());
    sim.renderer = Install(platform.renderer, std::make_unique<NullRenderer>());
    return sim;
}

}  // namespace sheetlens
