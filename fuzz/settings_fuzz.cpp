// The settings file: no input may crash the reader, the app section's parser or the check of the
// component sections, however deep or large its numbers.

#include "fuzz_check.h"
#include "main_scene.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    static const SettingsRegistry registry = MainSceneSettings();
    auto parsed = ParseSettingsText(fuzz::AsText(data, size), "fuzz");
    if (parsed) {
        (void)ParseAppSettings(*parsed);
        (void)registry.Check(*parsed);
    }
    return 0;
}
