#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/memory_preference_store.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_download_service.h"
#include "platform/sim/sim_locale.h"
#include "platform/sim/sim_network.h"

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
};

// Files are real, on `dataDir` (persistent data) and `dataDir` + "/project" (project data); so is the
// picture codec. The network starts reachable, the clock at 0, the locale culture-neutral.
SimPlatform MakeSimPlatform(const std::string& dataDir);

}  // namespace sheetlens
