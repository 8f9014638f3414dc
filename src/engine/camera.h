#pragma once

// A camera on a scene object: the renderer draws the scene from the object's placement.

#include "engine/component.h"

namespace sheetlens {

class Camera final : public ComponentOf<Camera> {
  public:
    float fieldOfView = 60;  // vertical, degrees
    float nearClipPlane = 0.1F;
    float farClipPlane = 1000;
    // Always render into an intermediate texture first (effects and read-backs need one).
    bool forceIntoRenderTexture = false;
};

}  // namespace sheetlens
