#pragma once

#include <string>

#include "platform/headless/null_renderer.h"
#include "platform/headless/scripted_tracker.h"
#include "platform/platform.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/memory_preference_store.h"
#include "platform/sim/sim_asset_package_cache.h"
#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_download_service.h"
#include "platform/sim/sim_gestures.h"
#include "platform/sim/sim_locale.h"
#include "platform/sim/sim_network.h"
#include "platform/sim/sim_video_link_resolver.h"
#include "platform/sim/sim_video_player.h"

namespace sheetlens {

// A Platform of doubles, and handles on them for the test to script. The pointers are into
// `platform`: they stay valid while its services live, also after `platform` is moved into an Engine.
struct SimPlatform {
    Platform platform;
    SimDownloadService* downloads = nullptr;
    SimNetwork* network = nullptr;
    MemoryPreferenceStore* preferences = nullptr;
    SimLocale* locale = nullptr;
    ManualClock* clock = nullptr;
    SimDevice* device = nullptr;
    SimUrlOpener* urlOpener = nullptr;
    // Closed; hand it a SimCameraSource (or any source) with Use.
    CameraService* camera = nullptr;
    SimImageTrackingEngine* tracking = nullptr;
    ScriptedTracker* tracker = nullptr;
    SimCloudRecognition* cloudRecognition = nullptr;
    SimVideoPlayer* videoPlayer = nullptr;
    SimVideoCheck* videoCheck = nullptr;
    SimVideoLinkResolver* videoLinkResolver = nullptr;
    SimAudio* audio = nullptr;
    SimAssetPackageCache* assetPackages = nullptr;
    SimGestures* gestures = nullptr;
    SimGallerySaver* gallery = nullptr;
    SimShareSheet* shareSheet = nullptr;
    SimRecordingService* recording = nullptr;
    SimMicrophone* microphone = nullptr;
    NullRenderer* renderer = nullptr;
};

// Files are real, on `dataDir` (persistent data) and `dataDir` + "/project" (project data); so is the
// picture codec. The network starts reachable, the clock at 0, the locale culture-neutral.
SimPlatform MakeSimPlatform(const std::string& dataDir);

}  // namespace sheetlens
