#include "platform/desktop/gl/gl_driver_pin.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace sheetlens {

#if defined(__SANITIZE_ADDRESS__)

namespace {

// The driver and the GL dispatch libraries a window library may have opened itself (SDL opens libEGL
// at run time and closes it with its last window).
constexpr const char* kDriverParts[] = {"/dri/", "libgallium", "libglapi", "libEGL", "libGL"};

int PinDriver(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/) {
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    for (const char* part : kDriverParts) {
        if (std::strstr(name, part) != nullptr) {
            // RTLD_NOLOAD only touches what is loaded already; RTLD_NODELETE then keeps it past its last
            // dlclose. The handle is left open on purpose.
            (void)dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        }
    }
    return 0;
}

}  // namespace

void KeepGlDriverLoadedUnderSanitizers() {
    dl_iterate_phdr(PinDriver, nullptr);
}

#else

void KeepGlDriverLoadedUnderSanitizers() {}

#endif

}  // namespace sheetlens
