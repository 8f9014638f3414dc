#include "platform/web/device/browser_device.h"

#include "platform/mail_link.h"
#include "platform/web/common/js_heap.h"

extern "C" {
// 1 Android, 2 iPhone or iPad, 0 another.
int sheetlens_device_kind();
// The Permissions API's last answer for the camera (0) or the microphone (1): 0 granted or unknown,
// 1 prompt, 2 denied.
int sheetlens_device_permission(int which);
void sheetlens_device_keep_awake(int on);
// 0 portrait, 1 portrait upside down, 2 landscape left, 3 landscape right, 4 any.
void sheetlens_device_lock_orientation(int orientation);
// As above, or -1 when the page cannot tell.
int sheetlens_device_orientation();
char* sheetlens_device_user_agent();
int sheetlens_device_memory_megabytes();
int sheetlens_open_link(const char* url);
}

namespace sheetlens {
namespace {

constexpr std::string_view kCameraPermission = "android.permission.CAMERA";
constexpr std::string_view kMicrophonePermission = "android.permission.RECORD_AUDIO";
constexpr int kDenied = 2;

int OrientationCode(ScreenOrientation orientation) {
    switch (orientation) {
        case ScreenOrientation::Portrait:
            return 0;
        case ScreenOrientation::PortraitUpsideDown:
            return 1;
        case ScreenOrientation::LandscapeLeft:
            return 2;
        case ScreenOrientation::LandscapeRight:
            return 3;
        case ScreenOrientation::AutoRotation:
            break;
    }
    return 4;
}

}  // namespace

BrowserDevice::BrowserDevice(RuntimePlatform platform) : m_platform(platform) {}

RuntimePlatform BrowserDevice::PagePlatform() {
    switch (sheetlens_device_kind()) {
        case 1:
            return RuntimePlatform::Android;
        case 2:
            return RuntimePlatform::IPhonePlayer;
        default:
            return RuntimePlatform::LinuxPlayer;
    }
}

bool BrowserDevice::HasPermission(std::string_view permission) const {
    if (permission == kCameraPermission) {
        return sheetlens_device_permission(0) != kDenied;
    }
    if (permission == kMicrophonePermission) {
        return sheetlens_device_permission(1) != kDenied;
    }
    return true;  // nothing else is guarded in a browser
}

void BrowserDevice::RequestPermission(std::string_view /*permission*/) {
    // The browser asks when the camera or the microphone opens; a page cannot ask again after a "no".
}

void BrowserDevice::SetScreenOrientation(ScreenOrientation orientation) {
    m_locked = orientation == ScreenOrientation::AutoRotation ? std::nullopt : std::optional(orientation);
    sheetlens_device_lock_orientation(OrientationCode(orientation));
}

void BrowserDevice::SetSleepTimeout(int seconds) {
    m_sleepTimeout = seconds;
    sheetlens_device_keep_awake(seconds == kSleepTimeoutNever ? 1 : 0);
}

DeviceOrientation BrowserDevice::Orientation() const {
    switch (sheetlens_device_orientation()) {
        case 0:
            return DeviceOrientation::Portrait;
        case 1:
            return DeviceOrientation::PortraitUpsideDown;
        case 2:
            return DeviceOrientation::LandscapeLeft;
        case 3:
            return DeviceOrientation::LandscapeRight;
        default:
            return DeviceOrientation::Unknown;
    }
}

std::string BrowserDevice::DeviceModel() const {
    return "Browser";
}

std::string BrowserDevice::OperatingSystem() const {
    return TakeJsString(sheetlens_device_user_agent());
}

int BrowserDevice::SystemMemorySize() const {
    return sheetlens_device_memory_megabytes();
}

bool BrowserUrlOpener::Open(std::string_view url) {
    if (!IsOpenableLink(url)) {
        return false;
    }
    // Also here, for callers that did not filter: the mail client would honour an attachment parameter.
    return sheetlens_open_link(FilterMailLink(url).url.c_str()) != 0;
}

}  // namespace sheetlens
