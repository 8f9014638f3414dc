#pragma once

// Two-finger gestures from a window's touches and mouse, for the model's pinch and twist, whatever
// toolkit delivers them (SDL on the desktop, the browser's events on the web).
//
// Touch: while exactly two fingers are down, the change of their distance is the pinch ratio and the
// turn of the line between them the twist angle (counter-clockwise on screen positive); a third finger,
// or lifting one, ends the gesture without a jump. Mouse: the wheel pinches (each notch 10 %), the
// wheel with Shift held twists (each notch 15 degrees), and a drag with the right button twists
// (a quarter degree a pixel, rightwards clockwise as a hand turns a dial).
//
// The window's event loop reports on the main loop; the engine polls once per frame and gets what
// happened since the previous poll.

#include <cstdint>
#include <map>

#include <glm/vec2.hpp>

#include "platform/gestures.h"

namespace sheetlens {

class GestureRecognizer final : public Gestures {
  public:
    static constexpr float kWheelPinchPerNotch = 1.1F;
    static constexpr float kWheelTwistDegreesPerNotch = 15.0F;
    static constexpr float kDragTwistDegreesPerPixel = 0.25F;

    // Fingers by id, at normalised window coordinates (0..1, y down).
    void FingerDown(std::int64_t finger, glm::vec2 at);
    void FingerMoved(std::int64_t finger, glm::vec2 at);
    void FingerUp(std::int64_t finger);
    // Wheel notches, positive away from the user.
    void Wheel(float notches);
    void ShiftHeld(bool held);
    void RightButton(bool down);
    // The mouse moved this many pixels to the right.
    void MouseMoved(float rightwards);
    // Keys and buttons released while the window was away never arrive.
    void FocusLost();

    GestureDelta Poll() override;

  private:
    void FingersChanged();
    void TrackPair();

    GestureDelta m_pending;
    std::map<std::int64_t, glm::vec2> m_fingers;
    bool m_pair = false;
    float m_pairDistance = 0;
    float m_pairAngle = 0;
    bool m_shift = false;
    bool m_rightDrag = false;
};

}  // namespace sheetlens
