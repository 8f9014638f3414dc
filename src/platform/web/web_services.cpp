#include "platform/web/web_services.h"

namespace sheetlens {

// A stand-in until the browser backends are built: it installs nothing, and the assembly says which
// services the viewer then lacks.
Status InstallWebServices(Platform& /*platform*/, const PlatformRecipe& /*recipe*/) {
    return {};
}

}  // namespace sheetlens
