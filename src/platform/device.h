#pragma once

// Device services and the platform's identity.
//
// `Device` answers what the shell's set-up components and the data-directory and asset-link rules ask of
// the device: which platform this is, run-time permissions, the screen's orientation lock and sleep
// time-out, how the device is held, the camera's render-into-texture flag and three descriptive values.
// `UrlOpener` hands a URL to the device's default handler (browser, mail app).
//
// All calls come from the main loop and return at once. None of them fails: a request the device cannot
// honour (a permission on a platform without run-time permissions, an orientation lock on a desktop
// window) is ignored by the backend, and the queries then describe the device as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sheetlens {

// Where the app runs. The editors are the development environment; the players are desktop builds.
enum class RuntimePlatform : std::uint8_t {
    WindowsEditor,
    OSXEditor,
    LinuxEditor,
    WindowsPlayer,
    OSXPlayer,
    LinuxPlayer,
    Android,
    IPhonePlayer,
};

// "LinuxPlayer", "Android", ... as the settings file names them; nullopt for an unknown name.
std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name);

// A screen orientation the app can lock to, or automatic rotation with the device.
enum class ScreenOrientation : std::uint8_t {
    Portrait,
    PortraitUpsideDown,
    LandscapeLeft,  // device turned left: home button on the right
    LandscapeRight,
    AutoRotation,
};

// How the device is held right now.
enum class DeviceOrientation : std::uint8_t {
    Unknown,
    Portrait,
    PortraitUpsideDown,
    LandscapeLeft,
    LandscapeRight,
    FaceUp,
    FaceDown,
};

// The sleep time-out that keeps the screen on for good.
inline constexpr int kSleepTimeoutNever = -1;

class Device {
  public:
    virtual ~Device() = default;

    virtual RuntimePlatform CurrentPlatform() const = 0;

    // Run-time permissions by their platform name ("android.permission.CAMERA"). Platforms without
    // run-time permissions report every permission as granted.
    virtual bool HasPermission(std::string_view permission) const = 0;
    // Asks the user and returns at once; the answer is not reported back.
    virtual void RequestPermission(std::string_view permission) = 0;
    // On a platform without run-time permissions, a line for the log that says what stands behind the
    // permission here: the camera or microphone that opens, or that none does. None where the platform
    // asks the user for permissions, which is then done through the two calls above.
    virtual std::optional<std::string> DescribePermissionDevice(std::string_view /*permission*/) const {
        return std::nullopt;
    }
    // True when the screen is a window on a desktop, which the user can resize: captures then follow its
    // pixels rather than a phone's screen rules.
    virtual bool ScreenIsWindow() const { return false; }
    // Set by a viewer that opened a window as its screen; a device whose screen cannot be one ignores it.
    virtual void SetScreenIsWindow(bool /*window*/) {}
    // What such a window applies of the settings below: the locked orientation (none: the window's own)
    // and whether the screen saver is to be held off. A device without a window to act on keeps neither.
    virtual std::optional<ScreenOrientation> LockedOrientation() const { return std::nullopt; }
    virtual bool HoldsScreenSaverOff() const { return false; }

    virtual void SetScreenOrientation(ScreenOrientation orientation) = 0;
    // Seconds of inactivity before the screen sleeps, or kSleepTimeoutNever.
    virtual void SetSleepTimeout(int seconds) = 0;
    virtual DeviceOrientation Orientation() const = 0;

    // Makes the AR camera always render through an intermediate texture.
    virtual void SetCameraForceIntoRenderTexture(bool on) = 0;

    virtual std::string DeviceModel() const = 0;
    // A human-readable description of the operating system and its version.
    virtual std::string OperatingSystem() const = 0;
    // Megabytes of system memory.
    virtual int SystemMemorySize() const = 0;
};

// Opens a URL with the device's default handler for its scheme. Returns whether a handler took it; a
// URL the device cannot or will not handle gives false and nothing else happens. Backends may refuse
// schemes they do not trust.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual bool Open(std::string_view url) = 0;
};

}  // namespace sheetlens
