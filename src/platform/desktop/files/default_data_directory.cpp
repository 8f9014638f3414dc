#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/make_platform.h"

namespace sheetlens {
namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string HomeDirectory() {
    if (const char* home = NonEmptyEnv("HOME")) {
        return home;
    }
    // Services started without a login environment still have a home in the password database.
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return ".";
}

}  // namespace

// The per-user data directory of a desktop: $XDG_DATA_HOME/sheetlens, else $HOME/.local/share/sheetlens.
std::string DefaultDataDirectory() {
    // Relative values are to be ignored by the XDG rules.
    const char* dataHome = NonEmptyEnv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::string(dataHome) + "/sheetlens";
    }
    return HomeDirectory() + "/.local/share/sheetlens";
}

}  // namespace sheetlens
