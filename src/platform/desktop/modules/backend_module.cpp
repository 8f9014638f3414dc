#include "platform/desktop/modules/backend_module.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace sheetlens {
namespace {

std::mutex g_modulesMutex;
// Module name to dlopen handle, for the life of the process.
std::map<std::string, void*, std::less<>> g_modules;

}  // namespace

Result<void*> LoadBackendEntry(std::string_view name, const char* entry) {
    std::lock_guard lock(g_modulesMutex);
    auto loaded = g_modules.find(name);
    if (loaded == g_modules.end()) {
        const std::string path = fmt::format("{}/libsheetlens_{}.so", SHEETLENS_MODULE_DIR, name);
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
