#pragma once

// Two-finger gestures from SDL2 events, for the model's pinch and twist: SDL's touch, wheel, button,
// key and focus events handed to the portable recogniser (platform/portable/gestures), which says what
// the gestures are.
//
// The window's event loop hands every SDL event to HandleEvent on the main loop; the engine polls once
// per frame and gets what happened since the previous poll.

#include <SDL_events.h>

#include "platform/gestures.h"
#include "platform/portable/gestures/gesture_recognizer.h"

namespace sheetlens {

class SdlGestures final : public Gestures {
  public:
    static constexpr float kWheelPinchPerNotch = GestureRecognizer::kWheelPinchPerNotch;
    static constexpr float kWheelTwistDegreesPerNotch = GestureRecognizer::kWheelTwistDegreesPerNotch;
    static constexpr float kDragTwistDegreesPerPixel = GestureRecognizer::kDragTwistDegreesPerPixel;

    void HandleEvent(const SDL_Event& event);
    // HandleEvent for a window's native event observer, whose events are SDL_Events.
    void HandleNativeEvent(const void* event) { HandleEvent(*static_cast<const SDL_Event*>(event)); }
    GestureDelta Poll() override { return m_recognizer.Poll(); }

  private:
    GestureRecognizer m_recognizer;
};

}  // namespace sheetlens
