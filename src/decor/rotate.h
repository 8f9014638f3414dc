#pragma once

// Spins its object about the world vertical axis at 100 degrees per second, keeping the tilt it had.

#include <glm/glm.hpp>

#include "engine/engine.h"

namespace sheetlens {

class Rotate final : public ComponentOf<Rotate> {
  public:
    // The orientation this component keeps, in degrees; y grows without wrapping. Kept in double
    // precision so that hours of growth still add every frame's step.
    glm::dvec3 angle = glm::dvec3(0);

  protected:
    void Start() override;
    void Update() override;
};

}  // namespace sheetlens
