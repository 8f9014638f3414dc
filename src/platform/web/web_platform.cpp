/*
 * Builds the browser's Platform from a recipe, in an order its parts depend on: codec, clock and
 * locale, then the web services, then capture, which needs the preferences those services install.
 * A step that fails ends the build with an error text, and the partly filled platform is dropped.
 * Uses other than the viewer stop after the check for missing services, while a viewer goes on to
 * asset packages, tracker and renderer.
 */
#include "platform/web/web_platform.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/null_renderer.h"
#include "platform/headless/scripted_tracker.h"
#include "platform/input.h"
#include "platform/locale.h"
#include "platform/portable/asset_packages/zip_asset_package_cache.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/portable/gestures/gesture_recognizer.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"
#include "platform/storage_layout.h"
#include "platform/web/web_capture.h"
#include "platform/web/web_services.h"

namespace sheetlens {

namespace {

// navigator.language, allocated with malloc. JavaScript, which clang-format would break.
// clang-format off
EM_JS(char*, PageLanguage, (), {
    const tag = (typeof navigator !== "undefined" && navigator.language) ? navigator.language : "";
    const size = lengthBytesUTF8(tag) + 1;
    const memory = _malloc(size);
    stringToUTF8(tag, memory, size);
    return memory;
});
// clang-format on

// The page's monotonic clock (performance.now()).
class PageClock final : public Clock {
  public:
    // emscripten_get_now counts milliseconds: 2500 becomes 2.5 seconds.
    double Now() const override { return emscripten_get_now() / 1000.0; }
};

// The browser's language (navigator.language) unless the settings name one.
class PageLocale final : public Locale {
  public:
    // The tag is read once, here, so a change of the browser's language shows only in a newly made
    // locale. The string copies the text before free releases what PageLanguage allocated with
    // malloc.
    explicit PageLocale(std::optional<std::string> tag) {
        if (!tag) {
            char* language = PageLanguage();
            tag = std::string(language != nullptr ? language : "");
            std::free(language);
        }
        m_format = NumberFormatForTag(*tag);
    }
    NumberFormat CurrentNumberFormat() const override { return m_format; }

  private:
    NumberFormat m_format;
};

// Installs what the recipe's choice calls for; None leaves the platform as it is and still
// succeeds.
Status AddTracker(const PlatformRecipe& recipe, Platform& platform) {
    switch (recipe.tracker) {
        case TrackerChoice::None:
            return {};
        case TrackerChoice::Scripted:
            InstallScriptedTracking(recipe.tracking.fieldOfView, platform);
            return {};
        case TrackerChoice::Camera: {
#if defined(__EMSCRIPTEN_PTHREADS__)
            // A worker of the pool started with the page; the frame goes on while it recognises.
            constexpr RecognitionThread kThread = RecognitionThread::Worker;
#else
            // Without WebAssembly threads in the build there is no worker to recognise on.
            constexpr RecognitionThread kThread = RecognitionThread::Caller;
#endif
            platform.tracking = std::make_unique<OpenCvImageTrackingEngine>();
            platform.tracker =
                std::make_unique<OpenCvImageTracker>(TrackingSettingsFor(recipe.tracking, kThread));
            // Refused with an error instead of being ignored, so that settings asking for cloud
            // recognition do not seem to work. The tracker set just above goes away with the
            // platform, as the caller gives up on the error.
            if (!recipe.tracking.targetDatabase.empty()) {
                return Error{"settings: app.targetDatabase: cloud recognition is not in the web build yet"};
            }
            return {};
        }
    }
    return {};
}

// The services without which the scenes cannot run at all.
std::vector<std::string> MissingServices(const Platform& platform) {
    std::vector<std::string> missing;
    // Takes a plain pointer, so one check serves services of different types. Names are gathered
    // in the order of the calls below, and the error lists them all at once: without files and
    // network it ends in "files, network".
    const auto need = [&missing](const void* service, const char* name) {
        if (service == nullptr) {
            missing.emplace_back(name);
        }
    };
    need(platform.files.get(), "files");
    need(platform.preferences.get(), "preferences");
    need(platform.downloads.get(), "downloads");
    need(platform.network.get(), "network");
    need(platform.device.get(), "device");
    return missing;
}

}  // namespace

Result<Platform> MakeWebPlatform(const PlatformRecipe& recipe) {
    const bool viewer = recipe.use == PlatformUse::Viewer;
    const std::string dataDirectory = recipe.dataDirectory.empty() ? kWebDataDirectory : recipe.dataDirectory;
    Platform platform;
    platform.codec = std::make_unique<PngJpegPictureCodec>(recipe.maxPicturePixels);
    platform.clock = std::make_unique<PageClock>();
    platform.locale = std::make_unique<PageLocale>(recipe.localeTag);
    if (viewer) {
        // Fed by the canvas's events (CanvasWindow::FeedGestures); without a canvas none ever happens.
        platform.gestures = std::make_unique<GestureRecognizer>();
    }
    // The services and capture get a recipe whose data directory is already filled in, so an empty
    // setting leads them to the same place as the asset cache below.
    PlatformRecipe located = recipe;
    located.dataDirectory = dataDirectory;
    if (Status installed = InstallWebServices(platform, located); !installed) {
        return Error{"the browser's services: " + installed.error()};
    }
    // Must follow the services, as the gallery uses their preferences. A viewer without
    // preferences therefore ends here and not at the check below; for other uses this call does
    // nothing.
    if (Status captured = InstallWebCapture(platform, located); !captured) {
        return Error{"the browser's capture: " + captured.error()};
    }
    if (const std::vector<std::string> missing = MissingServices(platform); !missing.empty()) {
        std::string names;
        for (const std::string& name : missing) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return Error{"this build of the page lacks services the viewer needs: " + names};
    }
    if (!viewer) {
        return platform;
    }
    // Packages already installed by the services are kept. The cache is handed references to the
    // downloads and the codec, so it can be made only after the check above has shown that
    // downloads exist.
    if (platform.assetPackages == nullptr) {
        platform.assetPackages = std::make_unique<ZipAssetPackageCache>(
            CachePath(dataDirectory, kAssetPackageFolder), *platform.downloads, *platform.codec,
            recipe.packageLimits);
    }
    // The tracker's error is passed on without a prefix, as its text already names the setting at
    // fault.
    if (Status tracked = AddTracker(recipe, platform); !tracked) {
        return Error{tracked.error()};
    }
    // Both conditions are needed: a recipe that asks for a window but brings none gets the null
    // renderer, not an error. A window that fails to make its renderer does end the build.
    if (recipe.drawing == DrawingChoice::Window && recipe.window != nullptr) {
        Result<std::unique_ptr<Renderer>> drawn = recipe.window->MakeRenderer();
        if (!drawn) {
            return Error{"the canvas cannot draw: " + drawn.error()};
        }
        platform.renderer = std::move(drawn).value();
    } else {
        // No off-screen context on the web: snapshots still get frames of the screen's size.
        platform.renderer = std::make_unique<NullRenderer>(recipe.screen);
    }
    return platform;
}

}  // namespace sheetlens
