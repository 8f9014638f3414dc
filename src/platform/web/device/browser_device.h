#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device.h"

namespace sheetlens {

// The device as the page sees it. The screen-sleep setting holds a screen Wake Lock while it says
// "never" (taken again when the page becomes visible, as the browser drops it when hidden); an
// orientation lock goes to screen.orientation.lock, which browsers allow only in full screen on
// phones, and a refusal is ignored as the interface says. The camera permission reads as the
// Permissions API last answered ("granted" until it says otherwise, as the camera asks the user
// itself when it opens); asking opens nothing, since getUserMedia asks when the camera opens.
// The platform is the one the recipe names (the asset-link rules), else Android or iPhone by the user
// agent, else a Linux player.
class BrowserDevice final : public Device {
  public:
    explicit BrowserDevice(RuntimePlatform platform);

    RuntimePlatform CurrentPlatform() const override { return m_platform; }
    bool HasPermission(std::string_view permission) const override;
    void RequestPermission(std::string_view permission) override;
    std::optional<ScreenOrientation> LockedOrientation() const override { return m_locked; }
    bool HoldsScreenSaverOff() const override { return m_sleepTimeout == kSleepTimeoutNever; }
    void SetScreenOrientation(ScreenOrientation orientation) override;
    void SetSleepTimeout(int seconds) override;
    DeviceOrientation Orientation() const override;
    void SetCameraForceIntoRenderTexture(bool /*on*/) override {}
    std::string DeviceModel() const override;
    std::string OperatingSystem() const override;
    int SystemMemorySize() const override;

    // The platform the browser's user agent suggests.
    static RuntimePlatform PagePlatform();

  private:
    RuntimePlatform m_platform;
    std::optional<ScreenOrientation> m_locked;
    std::optional<int> m_sleepTimeout;
};

// Opens http, https and mailto links (IsOpenableLink) in a new tab, without giving it a handle on this
// page (its opener is cleared). A popup blocker's refusal returns false.
class BrowserUrlOpener final : public UrlOpener {
  public:
    bool Open(std::string_view url) override;
};

}  // namespace sheetlens
