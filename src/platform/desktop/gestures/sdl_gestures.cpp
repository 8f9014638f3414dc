/*
 * Turns SDL touch, wheel, mouse and Shift events into one pinch ratio and one twist angle.
 * HandleEvent gathers changes in m_pending, multiplying ratios and adding degrees, and Poll hands
 * over the sum and starts anew. Touch changes are measured against a stored pair of distance and
 * angle, which FingersChanged discards when the set of fingers changes. Both sides share this
 * state without a lock, so they belong on one thread.
 */
#include "platform/desktop/gestures/sdl_gestures.h"

#include <cmath>

#include <glm/gtc/constants.hpp>

namespace sheetlens {

namespace {

// Below this finger distance (in normalised units) a ratio would be mostly noise.
constexpr float kMinimumDistance = 1e-3F;

float Degrees(float radians) {
    return radians * 180.0F / glm::pi<float>();
}

// The turn from `from` to `to`, in (-180, 180].
float Turn(float from, float to) {
    // Line angles jump between 180 and -180. From 170 to -170 the plain difference is -340, and
    // adding 360 gives the real turn of 20.
    float turn = to - from;
    while (turn > 180.0F) {
        turn -= 360.0F;
    }
    while (turn <= -180.0F) {
        turn += 360.0F;
    }
    return turn;
}

}  // namespace

void SdlGestures::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_FINGERDOWN:
            m_fingers[event.tfinger.fingerId] = {event.tfinger.x, event.tfinger.y};
            FingersChanged();
            break;
        case SDL_FINGERUP:
            m_fingers.erase(event.tfinger.fingerId);
            FingersChanged();
            break;
        case SDL_FINGERMOTION:
            // Motion of a finger that is not in the map, such as one still down after a focus loss
            // cleared it, is ignored.
            if (auto finger = m_fingers.find(event.tfinger.fingerId); finger != m_fingers.end()) {
                finger->second = {event.tfinger.x, event.tfinger.y};
                TrackPair();
            }
            break;
        case SDL_MOUSEWHEEL: {
            // Touchpads send wheel events for their own fingers too; those are touch, not mouse.
            if (event.wheel.which == SDL_TOUCH_MOUSEID) {
                break;
            }
            // A flipped wheel reports its values negated, so they are turned back. preciseY may
            // hold fractions of a notch.
            const float notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.preciseY
                                                                                  : event.wheel.preciseY;
            if (m_shift) {
                m_pending.twistDegrees += notches * kWheelTwistDegreesPerNotch;
            } else {
                // A power makes notches add up and cancel out: two give 1.21, and one forward and
                // one back give 1.
                m_pending.pinchRatio *= std::pow(kWheelPinchPerNotch, notches);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // SDL can also make mouse events out of touches; skipping those keeps a finger from
            // counting twice.
            if (event.button.button == SDL_BUTTON_RIGHT && event.button.which != SDL_TOUCH_MOUSEID) {
                m_rightDrag = event.type == SDL_MOUSEBUTTONDOWN;
            }
            break;
        case SDL_MOUSEMOTION:
            if (m_rightDrag && event.motion.which != SDL_TOUCH_MOUSEID) {
                // Moving 40 pixels to the right adds -10 degrees.
                m_pending.twistDegrees -= static_cast<float>(event.motion.xrel) * kDragTwistDegreesPerPixel;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.key.keysym.sym == SDLK_LSHIFT || event.key.keysym.sym == SDLK_RSHIFT) {
                m_shift = event.type == SDL_KEYDOWN;
            }
            break;
        case SDL_WINDOWEVENT:
            // Keys and buttons released while the window was away never arrive.
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                m_shift = false;
                m_rightDrag = false;
                m_fingers.clear();
                FingersChanged();
            }
            break;
        default:
            break;
    }
}

GestureDelta SdlGestures::Poll() {
    const GestureDelta delta = m_pending;
    m_pending = {};
    return delta;
}

// Dropping the baseline makes the next TrackPair only store values. When a third finger lifts, the
// remaining pair starts from where it is now, not from before.
void SdlGestures::FingersChanged() {
    m_pair = false;
    if (m_fingers.size() == 2) {
        TrackPair();
    }
}

void SdlGestures::TrackPair() {
    if (m_fingers.size() != 2) {
        return;
    }
    // The map is ordered by finger id, so both ends keep their roles during a gesture. Swapping
    // them would turn the line by 180 degrees.
    const glm::vec2 a = m_fingers.begin()->second;
    const glm::vec2 b = std::next(m_fingers.begin())->second;
    const glm::vec2 line = b - a;
    const float distance = glm::length(line);
    // Screen y points down; counter-clockwise on screen is then a turn towards negative y.
    const float angle = Degrees(std::atan2(-line.y, line.x));
    // Both distances are checked, the old one as divisor and the new one because a ratio near 0
    // would collapse the pinch. Going from 0.2 to 0.3 multiplies it by 1.5.
    if (m_pair && m_pairDistance > kMinimumDistance && distance > kMinimumDistance) {
        m_pending.pinchRatio *= distance / m_pairDistance;
        m_pending.twistDegrees += Turn(m_pairAngle, angle);
    }
    // The baseline moves with each event, even when the fingers were too close to count, so the
    // next change is measured from the latest position.
    m_pair = true;
    m_pairDistance = distance;
    m_pairAngle = angle;
}

}  // namespace sheetlens
