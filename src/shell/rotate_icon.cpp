#include "shell/rotate_icon.h"

namespace sheetlens {

void RotateIcon::Update() {
    switch (platform().device->Orientation()) {
        case DeviceOrientation::Portrait:
            transform().SetEulerAngles(PortraitEulerRoation);
            break;
        case DeviceOrientation::LandscapeLeft:
            transform().SetEulerAngles(LandscapeEulerRoation);
            break;
        default:
            break;  // upside down, landscape right, flat, unknown: the icon stays as it is
    }
}

}  // namespace sheetlens
