/*
 * Two components share one helper that asks the device for a permission only while it is not held,
 * so a granted one brings no request.
 */
#include "shell/permissions.h"

namespace sheetlens {

namespace {
void RequestUnlessGranted(Device& device, const char* permission) {
    if (!device.HasPermission(permission)) {
        device.RequestPermission(permission);
    }
}
}  // namespace

void CameraPermission::Start() {
    RequestUnlessGranted(*platform().device, kCameraPermission);
}

void MicrophonePermission::Start() {
    RequestUnlessGranted(*platform().device, kMicrophonePermission);
}

}  // namespace sheetlens
