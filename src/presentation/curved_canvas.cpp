#include "presentation/curved_canvas.h"

namespace sheetlens {

void CurvedCanvas::SetVertexBending(bool on) {
    m_vertexBending = on;
}

// Kept as given: the presenters pass the sheet's angle through, and the renderer decides what a
// negative or more than full turn looks like.
void CurvedCanvas::SetAngle(std::int32_t degrees) {
    m_angle = degrees;
}

}  // namespace sheetlens
