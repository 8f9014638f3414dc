#pragma once

// The device services of a desktop: its identity is a setting (tests and deployers pick the platform
// rules to follow). A permission is granted when its device can be opened (a camera for the camera
// permission, a capture device for the microphone one); a desktop cannot ask the user, so a request
// for one that is not granted is reported through `onNotice`, never dropped. The orientation lock and
// the sleep time-out are kept for the window, which takes the locked aspect and holds the screen saver
// off; without a window they have nothing to act on.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device.h"

namespace sheetlens {

class DesktopDevice final : public Device {
  public:
    struct Probes {
        std::function<bool()> camera;      // a camera device can be opened
        std::function<bool()> microphone;  // an audio capture device can be opened
    };
    // The probes of this machine: V4L2 video nodes and ALSA capture nodes.
    static Probes SystemProbes();

    explicit DesktopDevice(RuntimePlatform identity = RuntimePlatform::LinuxPlayer,
                           Probes probes = SystemProbes(),
                           std::function<void(std::string_view)> onNotice = {})
        : m_identity(identity), m_probes(std::move(probes)), m_onNotice(std::move(onNotice)) {}

    RuntimePlatform CurrentPlatform() const override { return m_identity; }
    bool HasPermission(std::string_view permission) const override;
    void RequestPermission(std::string_view permission) override;
    void SetScreenOrientation(ScreenOrientation orientation) override { m_locked = orientation; }
    void SetSleepTimeout(int seconds) override { m_sleepTimeout = seconds; }
    DeviceOrientation Orientation() const override { return DeviceOrientation::Portrait; }
    void SetCameraForceIntoRenderTexture(bool /*on*/) override {}
    std::string DeviceModel() const override;
    std::string OperatingSystem() const override;
    int SystemMemorySize() const override;

    // What the window applies: the locked orientation (none: the window's own) and whether the screen
    // saver is to be held off.
    std::optional<ScreenOrientation> LockedOrientation() const { return m_locked; }
    bool HoldsScreenSaverOff() const { return m_sleepTimeout == kSleepTimeoutNever; }

  private:
    RuntimePlatform m_identity;
    Probes m_probes;
    std::function<void(std::string_view)> m_onNotice;
    std::optional<ScreenOrientation> m_locked;
    std::optional<int> m_sleepTimeout;
};

// Hands http, https and mailto URLs to the desktop's default handler (xdg-open), started without a
// shell with the URL as its one argument. Anything else is refused: a link from a sheet must not open
// local files or start programs. The handler is reaped when it ends.
class DesktopUrlOpener final : public UrlOpener {
  public:
    bool Open(std::string_view url) override;

    static bool IsAllowed(std::string_view url);
};

// "LinuxPlayer", "Android", ... as the settings file names them; nullopt for an unknown name.
std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name);

}  // namespace sheetlens
