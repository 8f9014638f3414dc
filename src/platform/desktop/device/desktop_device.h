#pragma once

// The device services of a desktop: its identity is a setting (tests and deployers pick the platform
// rules to follow), permissions are granted, orientation and sleep requests have nothing to act on.

#include <optional>
#include <string>
#include <string_view>

#include "platform/device.h"

namespace sheetlens {

class DesktopDevice final : public Device {
public:
    explicit DesktopDevice(RuntimePlatform identity = RuntimePlatform::LinuxPlayer) : m_identity(identity) {}

    RuntimePlatform CurrentPlatform() const override { return m_identity; }
    bool HasPermission(std::string_view /*permission*/) const override { return true; }
    void RequestPermission(std::string_view /*permission*/) override {}
    void SetScreenOrientation(ScreenOrientation /*orientation*/) override {}
    void SetSleepTimeout(int /*seconds*/) override {}
    DeviceOrientation Orientation() const override { return DeviceOrientation::Portrait; }
    void SetCameraForceIntoRenderTexture(bool /*on*/) override {}
    std::string DeviceModel() const override;
    std::string OperatingSystem() const override;
    int SystemMemorySize() const override;

private:
    RuntimePlatform m_identity;
};

// Hands http, https and mailto URLs to the desktop's default handler (xdg-open), started without a
// shell with the URL as its one argument. Anything else is refused: a link from a sheet must not open
// local files or start programs.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool Open(std::string_view url) override;

    static bool IsAllowed(std::string_view url);
};

// "LinuxPlayer", "Android", ... as the settings file names them; nullopt for an unknown name.
std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name);

}  // namespace sheetlens
