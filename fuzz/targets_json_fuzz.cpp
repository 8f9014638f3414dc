// The target database's "targets.json": no index may crash the reader or make it list an entry whose
// picture path leaves the folder.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/portable/tracking/target_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    // The process id in the name keeps fuzzers running side by side from overwriting each other's
    // index, and the static makes the folder once per process.
    static const std::string folder = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / ("sheetlens-targets-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    static const LocalFileSystem files(folder, folder);
    {
        // The enclosing block closes the stream, so the whole index is on disk before the database
        // reads it.
        std::ofstream out(folder + "/targets.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto database = TargetDatabase::FromFolder(files, folder);
    // The cap of 64 pumps ends the run even when the database never reports itself finished; the
    // entries listed by then are still checked.
    for (int step = 0; step < 64 && !database->Finished(); ++step) {
        database->Pump();
        (void)database->TakePictures(16);
    }
    for (const auto& entry : database->Entries()) {
        std::string_view rest = entry.picture;
        fuzz::Check(!rest.empty(), "every entry names a picture");
        // Takes the path apart at its slashes: "a/../b" gives "a", then "..", which aborts, and
        // "/a" aborts at once on its empty first segment.
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view segment = rest.substr(0, slash);
            fuzz::Check(!segment.empty() && segment != "." && segment != "..",
                        "a picture path stays in the folder");
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
    }
    return 0;
}
