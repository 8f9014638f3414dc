#pragma once

// The device services of a desktop: its identity is a setting (tests and deployers pick the platform
// rules to follow). A desktop has no run-time permissions: with a desktop identity the permission
// components are told which camera and microphone open here (`DescribePermissionDevice`). With the
// Android identity, a desktop follows that platform's rules: a permission is granted when its device
// can be opened (a camera for the camera permission, a capture device for the microphone one), and
// since a desktop cannot ask the user, a request for one that is not granted is reported through
// `onNotice`, never dropped. The orientation lock and the sleep time-out are kept for the window, which
// takes the locked aspect and holds the screen saver off; without a window they have nothing to act on.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device.h"

namespace sheetlens {

class DesktopDevice final : public Device {
  public:
    // Each names the first device of its kind that opens ("/dev/video0 (HD Webcam)"); none when none does.
    struct Probes {
        std::function<std::optional<std::string>()> camera;
        std::function<std::optional<std::string>()> microphone;  // an audio capture device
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
    std::optional<std::string> DescribePermissionDevice(std::string_view permission) const override;
    bool ScreenIsWindow() const override { return m_window; }
    void SetScreenOrientation(ScreenOrientation orientation) override { m_locked = orientation; }
    void SetSleepTimeout(int seconds) override { m_sleepTimeout = seconds; }
    DeviceOrientation Orientation() const override { return DeviceOrientation::Portrait; }
    void SetCameraForceIntoRenderTexture(bool /*on*/) override {}
    std::string DeviceModel() const override;
    std::string OperatingSystem() const override;
    int SystemMemorySize() const override;

    std::optional<ScreenOrientation> LockedOrientation() const override { return m_locked; }
    bool HoldsScreenSaverOff() const override { return m_sleepTimeout == kSleepTimeoutNever; }
    void SetScreenIsWindow(bool window) override { m_window = window; }

  private:
    RuntimePlatform m_identity;
    Probes m_probes;
    std::function<void(std::string_view)> m_onNotice;
    std::optional<ScreenOrientation> m_locked;
    std::optional<int> m_sleepTimeout;
    bool m_window = false;
};

// Hands http, https and mailto URLs to the desktop's default handler (xdg-open), started without a
// shell with the URL as its one argument. Anything else is refused: a link from a sheet must not open
// local files or start programs. The handler is reaped when it ends.
class DesktopUrlOpener final : public UrlOpener {
  public:
    bool Open(std::string_view url) override;

    static bool IsAllowed(std::string_view url);
};

}  // namespace sheetlens
