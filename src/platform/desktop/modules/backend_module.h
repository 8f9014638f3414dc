#pragma once

// Backends whose libraries are costly to load (FFmpeg, SDL, ...) are also built as shared modules that
// the app loads the first time it needs them, so that commands which never play, show or record
// anything start without those libraries. A module is "libsheetlens_<name>.so" in a module folder
// found relative to the executable (install_layout.h; never taken from the environment or the command
// line) and exports one entry point, `extern "C" Service* sheetlens_create_<name>()`, whose result the
// caller owns. The backend folder's CMakeLists.txt builds it with sheetlens_backend_module().
//
// A loaded module stays loaded until the process ends: its libraries keep threads and exit handlers
// that unloading would cut from under them.

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sheetlens {

// The address of `entry` in module `name`, loading the module on the first call. Thread-safe. An error
// names the module file and what the dynamic loader said.
Result<void*> LoadBackendEntry(std::string_view name, const char* entry);

// Creates a service through module `name`'s entry point `entry` (`Service* entry()`).
template <class Service>
Result<std::unique_ptr<Service>> CreateFromModule(std::string_view name, const char* entry) {
    Result<void*> address = LoadBackendEntry(name, entry);
    if (!address) {
        return Error{address.error()};
    }
    auto* create = reinterpret_cast<Service* (*)()>(*address);
    std::unique_ptr<Service> service(create());
    if (!service) {
        return Error{std::string("backend module ") + std::string(name) + " made no service"};
    }
    return service;
}

}  // namespace sheetlens
