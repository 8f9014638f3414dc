#pragma once

// Two-finger gestures on a model: pinch to scale and twist to rotate. Each acts on the object it sits
// on. The platform hands out a gesture's change once per poll, so the components of one scene share a
// GestureFrame that polls at most once per frame and gives every reader that frame's change.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "engine/engine.h"
#include "platform/gestures.h"

namespace sheetlens {

class GestureFrame {
  public:
    // The change of frame `frame`, polled from `gestures` on the first ask of that frame. Without a
    // gesture service nothing changes.
    const GestureDelta& For(Gestures* gestures, std::uint64_t frame);

  private:
    GestureDelta m_delta;
    std::uint64_t m_frame = 0;
    bool m_polled = false;
};

// Scales the object by each frame's pinch ratio, without limits.
class PinchToScale final : public ComponentOf<PinchToScale> {
  public:
    // Shared with the other gesture readers of the scene; a component left without one polls alone.
    std::shared_ptr<GestureFrame> gestureFrame;

  protected:
    void Start() override;
    void Update() override;
};

// Turns the object about `rotationAxis` of its own by each frame's twist angle.
class TwistToRotate final : public ComponentOf<TwistToRotate> {
  public:
    glm::vec3 rotationAxis = glm::vec3(0, 0, 1);
    std::shared_ptr<GestureFrame> gestureFrame;

  protected:
    void Start() override;
    void Update() override;
};

}  // namespace sheetlens
