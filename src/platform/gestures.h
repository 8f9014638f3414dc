#pragma once

// Two-finger touch gestures: pinch to scale and twist to rotate. The engine polls them once per frame and
// hands the frame's change to the gesture components, which apply it to the model they sit on. With no
// gesture in progress a frame's change is the identity (ratio 1, angle 0). Polling never fails.

namespace sheetlens {

struct GestureDelta {
    // Finger distance now / finger distance at the previous frame.
    float pinchRatio = 1.0F;
    // Degrees the line between the fingers turned since the previous frame, counter-clockwise on screen.
    float twistDegrees = 0.0F;

    bool operator==(const GestureDelta&) const = default;
};

class Gestures {
  public:
    virtual ~Gestures() = default;
    // The change since the previous call.
    virtual GestureDelta Poll() = 0;
};

}  // namespace sheetlens
