// The preference store's file: no content may crash the store; whatever it held, a value set and saved
// reads back from the file by a new store.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "platform/portable/preferences/json_preference_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("sheetlens-preferences-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "preferences.json").string();
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto ignore = [](std::string_view) {};
    {
        JsonPreferenceStore store(path, ignore);
        (void)store.HasKey("version");
        (void)store.GetInt("version");
        (void)store.GetInt("1", -1);
        store.SetInt("fuzzed", 7);
        store.Save();
    }
    JsonPreferenceStore again(path, ignore);
    fuzz::Check(again.GetInt("fuzzed") == 7, "a saved value reads back");
    return 0;
}
