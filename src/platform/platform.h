#pragma once

// The bundle of platform services an Engine owns. The app fills it with desktop backends, tests with
// sim doubles; components reach the services through their engine, never through globals.

#include <memory>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/downloads.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/network.h"
#include "platform/picture_codec.h"
#include "platform/preferences.h"

namespace sheetlens {

struct Platform {
    std::unique_ptr<FileSystem> files;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<DownloadService> downloads;
    std::unique_ptr<Network> network;
    std::unique_ptr<PictureCodec> codec;
    std::unique_ptr<Locale> locale;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Device> device;
    std::unique_ptr<UrlOpener> urlOpener;
};

}  // namespace sheetlens
