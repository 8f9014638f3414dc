#pragma once

// Two-finger gestures from SDL2 events, for the model's pinch and twist.
//
// Touch: while exactly two fingers are down, the change of their distance is the pinch ratio and the
// turn of the line between them the twist angle (counter-clockwise on screen positive); a third finger,
// or lifting one, ends the gesture without a jump. Mouse: the wheel pinches (each notch 10 %), the
// wheel with Shift held twists (each notch 15 degrees), and a drag with the right button twists
// (a quarter degree a pixel, rightwards clockwise as a hand turns a dial).
//
// The window's event loop hands every SDL event to HandleEvent on the main loop; the engine polls once
// per frame and gets what happened since the previous poll.

#include <cstdint>
#include <map>

#include <SDL_events.h>
#include <glm/glm.hpp>

#include "platform/gestures.h"

namespace sheetlens {

class SdlGestures final : public Gestures {
  public:
    static constexpr float kWheelPinchPerNotch = 1.1F;
    static constexpr float kWheelTwistDegreesPerNotch = 15.0F;
    static constexpr float kDragTwistDegreesPerPixel = 0.25F;

    void HandleEvent(const SDL_Event& event);
    // HandleEvent for a window's native event observer, whose events are SDL_Events.
    void HandleNativeEvent(const void* event) { HandleEvent(*static_cast<const SDL_Event*>(event)); }
    GestureDelta Poll() override;

  private:
    void FingersChanged();
    void TrackPair();

    GestureDelta m_pending;
    // Fingers down by id, in normalised window coordinates (0..1, y down) scaled to the aspect below.
    std::map<std::int64_t, glm::vec2> m_fingers;
    bool m_pair = false;
    float m_pairDistance = 0;
    float m_pairAngle = 0;
    bool m_shift = false;
    bool m_rightDrag = false;
};

}  // namespace sheetlens
