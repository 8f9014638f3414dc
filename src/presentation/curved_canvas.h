#pragma once

// The curved-canvas effect of a content plane: whether its picture is bent around a cylinder and over
// how many degrees. State only; the renderer bends the plane's picture by it, and leaves it flat while
// bending is off. The shape and the quality of the bend belong to the renderer and the plane's size.

#include <cstdint>

#include "engine/component.h"

namespace sheetlens {

class CurvedCanvas final : public ComponentOf<CurvedCanvas> {
  public:
    // The effect's vertex-bending part.
    bool vertexBending() const { return m_vertexBending; }
    void SetVertexBending(bool on);

    // Whole degrees of the cylinder's circumference the picture covers while bent.
    std::int32_t angle() const { return m_angle; }
    void SetAngle(std::int32_t degrees);

  private:
    bool m_vertexBending = false;
    std::int32_t m_angle = 0;
};

}  // namespace sheetlens
