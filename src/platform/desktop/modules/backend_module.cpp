#include "platform/desktop/modules/backend_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/desktop/modules/install_layout.h"

namespace sheetlens {
namespace {

std::mutex g_modulesMutex;
// Module name to dlopen handle, for the life of the process.
std::map<std::string, void*, std::less<>> g_modules;

// The first of the module folders that holds `file`, or an error that names the folders looked in.
Result<std::string> FindModule(const std::string& file) {
    const std::vector<std::string> directories = ModuleDirectories(ExecutablePath(), ThisBuild());
    for (const std::string& directory : directories) {
        std::error_code ignored;
        const std::filesystem::path path = std::filesystem::path(directory) / file;
        if (std::filesystem::is_regular_file(path, ignored)) {
            return path.string();
        }
    }
    return Error{fmt::format("cannot load backend module {}: it is in none of {}", file,
                             fmt::join(directories, ", "))};
}

}  // namespace

Result<void*> LoadBackendEntry(std::string_view name, const char* entry) {
    std::lock_guard lock(g_modulesMutex);
    auto loaded = g_modules.find(name);
    if (loaded == g_modules.end()) {
        Result<std::string> found = FindModule(fmt::format("libsheetlens_{}.so", name));
        if (!found) {
            return Error{found.error()};
        }
        const std::string& path = *found;
        // Bound now, so that a module that does not fit this build fails here rather than mid-call.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            return Error{fmt::format("cannot load backend module {}: {}", path, reason ? reason : "unknown")};
        }
        loaded = g_modules.emplace(std::string(name), handle).first;
    }
    dlerror();
    void* address = dlsym(loaded->second, entry);
    if (address == nullptr) {
        return Error{fmt::format("backend module {} has no entry point {}", name, entry)};
    }
    return address;
}

}  // namespace sheetlens
