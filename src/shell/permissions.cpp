#include "shell/permissions.h"

namespace sheetlens {

namespace {
void RequestUnlessGranted(Component& component, Device& device, const char* permission) {
    // A desktop asks no one: it says which device the app will use instead.
    if (const auto described = device.DescribePermissionDevice(permission)) {
        component.log().Info(*described);
        return;
    }
    if (!device.HasPermission(permission)) {
        device.RequestPermission(permission);
    }
}
}  // namespace

void CameraPermission::Start() {
    RequestUnlessGranted(*this, *platform().device, kCameraPermission);
}

void MicrophonePermission::Start() {
    RequestUnlessGranted(*this, *platform().device, kMicrophonePermission);
}

}  // namespace sheetlens
