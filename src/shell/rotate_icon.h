#pragma once

// Keeps an icon upright for the way the device is held, in the two orientations the app supports.

#include <glm/glm.hpp>

#include "engine/engine.h"

namespace sheetlens {

class RotateIcon final : public ComponentOf<RotateIcon> {
  public:
    // ---- Designer settings ----
    glm::vec3 PortraitEulerRoation = glm::vec3(0, 0, 0);
    glm::vec3 LandscapeEulerRoation = glm::vec3(0, 0, -90);

  protected:
    void Update() override;
};

}  // namespace sheetlens
