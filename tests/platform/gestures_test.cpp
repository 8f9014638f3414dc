// Pinch and twist from SDL events: two fingers, the wheel, the wheel with Shift, a right-button drag.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/gestures/sdl_gestures.h"

namespace sheetlens {
namespace {

// SDL gives touch positions as fractions of the window, with y growing downwards.
SDL_Event Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.fingerId = id;
    event.tfinger.x = x;
    event.tfinger.y = y;
    return event;
}

// The integer wheel.y stays zero, so the expected changes can only come from preciseY.
SDL_Event Wheel(float notches) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.preciseY = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return event;
}

// The modifier field stays empty, so Shift can be known only by following the key's own down and
// up events.
SDL_Event Key(Uint32 type, SDL_Keycode key) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.sym = key;
    return event;
}

SDL_Event Button(Uint32 type, Uint8 button) {
    SDL_Event event{};
    event.type = type;
    event.button.button = button;
    return event;
}

// The button mask stays zero too: whether a drag is under way must be remembered from earlier
// button events.
SDL_Event Motion(int xrel) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.xrel = xrel;
    return event;
}

// A ratio of 1 and a twist of 0 mean no change. Ratios multiply over a frame's events while twists
// add up.
struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    float pinchRatio;
    float twistDegrees;
};

TEST(SdlGesturesTest, EachFormGivesItsFramesChange) {
    // In the first case the distance goes from 0.2 to 0.4, a ratio of 2. In the half-turn case the
    // angle goes from about -174.29 to 174.29 degrees; the raw difference of 348.58 must wrap to
    // -11.42. Two wheel notches give 1.1 * 1.1 = 1.21, and two with Shift give 30 degrees, 15
    // each. Dragging 40 to the right gives -10 degrees, a quarter of a degree per unit, and the
    // motion after release adds nothing.
    const std::vector<Case> cases = {
        {"fingers apart to twice the distance",
         {Finger(SDL_FINGERDOWN, 1, 0.4F, 0.5F), Finger(SDL_FINGERDOWN, 2, 0.6F, 0.5F),
          Finger(SDL_FINGERMOTION, 1, 0.3F, 0.5F), Finger(SDL_FINGERMOTION, 2, 0.7F, 0.5F)},
         2.0F,
         0.0F},
        {"fingers turned a quarter counter-clockwise",
         {Finger(SDL_FINGERDOWN, 1, 0.4F, 0.5F), Finger(SDL_FINGERDOWN, 2, 0.6F, 0.5F),
          Finger(SDL_FINGERMOTION, 1, 0.5F, 0.6F), Finger(SDL_FINGERMOTION, 2, 0.5F, 0.4F)},
         1.0F,
         90.0F},
        {"turning across the half turn does not jump",
         {Finger(SDL_FINGERDOWN, 1, 0.5F, 0.5F), Finger(SDL_FINGERDOWN, 2, 0.4F, 0.51F),
          Finger(SDL_FINGERMOTION, 2, 0.4F, 0.49F)},
         1.0F,
         -11.42F},
        {"one finger moving",
         {Finger(SDL_FINGERDOWN, 1, 0.4F, 0.5F), Finger(SDL_FINGERMOTION, 1, 0.1F, 0.1F)},
         1.0F,
         0.0F},
        {"a third finger ends the pinch",
         {Finger(SDL_FINGERDOWN, 1, 0.4F, 0.5F), Finger(SDL_FINGERDOWN, 2, 0.6F, 0.5F),
          Finger(SDL_FINGERDOWN, 3, 0.1F, 0.1F), Finger(SDL_FINGERMOTION, 2, 0.9F, 0.5F)},
         1.0F,
         0.0F},
        {"lifting and putting back a finger starts afresh",
         {Finger(SDL_FINGERDOWN, 1, 0.4F, 0.5F), Finger(SDL_FINGERDOWN, 2, 0.6F, 0.5F),
          Finger(SDL_FINGERUP, 2, 0.6F, 0.5F), Finger(SDL_FINGERDOWN, 2, 0.9F, 0.5F)},
         1.0F,
         0.0F},
        {"two wheel notches up", {Wheel(1), Wheel(1)}, 1.21F, 0.0F},
        {"a wheel notch down", {Wheel(-1)}, 1.0F / 1.1F, 0.0F},
        {"wheel with shift twists",
         {Key(SDL_KEYDOWN, SDLK_LSHIFT), Wheel(2), Key(SDL_KEYUP, SDLK_LSHIFT), Wheel(1)},
         1.1F,
         30.0F},
        {"right drag twists",
         {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), Motion(40),
          Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT), Motion(40)},
         1.0F,
         -10.0F},
        {"left drag does nothing", {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), Motion(40)}, 1.0F, 0.0F},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new object for each case, so no finger, key or button stays held from the one before.
        SdlGestures gestures;
        for (const SDL_Event& event : test.events) {
            gestures.HandleEvent(event);
        }
        // Polled once after all the events, so the result is their combined change.
        const GestureDelta delta = gestures.Poll();
        EXPECT_NEAR(delta.pinchRatio, test.pinchRatio, 1e-3);
        EXPECT_NEAR(delta.twistDegrees, test.twistDegrees, 1e-2);
        EXPECT_EQ(gestures.Poll(), GestureDelta{});  // each change is handed out once
    }
}

TEST(SdlGesturesTest, AGestureGoesOnAcrossPollsAndLosingFocusReleasesEverything) {
    SdlGestures gestures;
    gestures.HandleEvent(Finger(SDL_FINGERDOWN, 1, 0.4F, 0.5F));
    gestures.HandleEvent(Finger(SDL_FINGERDOWN, 2, 0.6F, 0.5F));
    gestures.HandleEvent(Finger(SDL_FINGERMOTION, 2, 0.8F, 0.5F));
    EXPECT_NEAR(gestures.Poll().pinchRatio, 2.0F, 1e-4);
    // The distance grows from 0.4 to 0.8. The ratio is 2 again because it counts from the last
    // poll; from the start of the gesture it would be 4. A position beyond the window's edge still
    // counts.
    gestures.HandleEvent(Finger(SDL_FINGERMOTION, 2, 1.2F, 0.5F));
    EXPECT_NEAR(gestures.Poll().pinchRatio, 2.0F, 1e-4);

    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // The button, Shift and both fingers are all held when focus goes, and no release event
    // follows for any of them.
    gestures.HandleEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
    gestures.HandleEvent(Key(SDL_KEYDOWN, SDLK_RSHIFT));
    gestures.HandleEvent(focus);
    // With the button still held this would twist by -25 degrees.
    gestures.HandleEvent(Motion(100));
    gestures.HandleEvent(Wheel(1));
    // With the fingers still tracked the distance would fall from 0.8 to 0.1 and pull the ratio
    // far below the 1.1 expected here.
    gestures.HandleEvent(Finger(SDL_FINGERMOTION, 2, 0.5F, 0.5F));
    const GestureDelta delta = gestures.Poll();
    EXPECT_NEAR(delta.pinchRatio, 1.1F, 1e-4);  // the wheel pinches again: Shift was released
    EXPECT_EQ(delta.twistDegrees, 0.0F);
}

}  // namespace
}  // namespace sheetlens
