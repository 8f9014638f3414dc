/*
 * Routes the platform's general entry points to the web build, where camera files are refused.
 */
#include "platform/make_platform.h"

#include "platform/web/web_platform.h"

namespace sheetlens {

Result<Platform> MakePlatform(const PlatformRecipe& recipe) {
    return MakeWebPlatform(recipe);
}

// Overrides the use on a copy, since the recipe is const. A failure yields an empty Platform and
// its error text is dropped.
Platform MakeTablePlatform(const PlatformRecipe& recipe) {
    PlatformRecipe tables = recipe;
    tables.use = PlatformUse::Tables;
    Result<Platform> made = MakeWebPlatform(tables);
    return made ? std::move(made).value() : Platform{};
}

Result<std::unique_ptr<CameraSource>> OpenCameraSource(const CameraSettings& settings) {
    (void)settings;
    return Error{"the web build plays no camera files"};
}

std::string DefaultDataDirectory() {
    return kWebDataDirectory;
}

}  // namespace sheetlens
