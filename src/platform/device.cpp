/*
 * Turns a platform's name into its enum value by searching a fixed table built at compile time.
 */
#include "platform/device.h"

#include <array>

namespace sheetlens {

// The match is exact and case-sensitive: "Android" is found, while "android" and an empty name
// give nullopt. A new platform needs its own row here, or its name stays unknown.
std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name) {
    struct Entry {
        std::string_view name;
        RuntimePlatform platform;
    };
    static constexpr std::array kNames{
        Entry{"WindowsEditor", RuntimePlatform::WindowsEditor},
        Entry{"OSXEditor", RuntimePlatform::OSXEditor},
        Entry{"LinuxEditor", RuntimePlatform::LinuxEditor},
        Entry{"WindowsPlayer", RuntimePlatform::WindowsPlayer},
        Entry{"OSXPlayer", RuntimePlatform::OSXPlayer},
        Entry{"LinuxPlayer", RuntimePlatform::LinuxPlayer},
        Entry{"Android", RuntimePlatform::Android},
        Entry{"IPhonePlayer", RuntimePlatform::IPhonePlayer},
    };
    for (const Entry& entry : kNames) {
        if (entry.name == name) {
            return entry.platform;
        }
    }
    return std::nullopt;
}

}  // namespace sheetlens
