/*
 * Turns touch and mouse events into one pending pinch ratio and twist angle, which Poll hands over
 * and resets. Pinches multiply and twists add, so any number of events between two polls combine
 * into one delta. Touch changes are measured against the pair's last distance and angle, a
 * baseline dropped whenever the set of fingers may have changed.
 */
#include "platform/portable/gestures/gesture_recognizer.h"

#include <cmath>
#include <iterator>

#include <glm/glm.hpp>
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
    // Angles either side of the half turn would otherwise give a near full turn: from 170 to -170
    // is -340, which becomes 20.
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

void GestureRecognizer::FingerDown(std::int64_t finger, glm::vec2 at) {
    m_fingers[finger] = at;
    FingersChanged();
}

void GestureRecognizer::FingerMoved(std::int64_t finger, glm::vec2 at) {
    // Moves of a finger not known to be down are ignored, such as those arriving after FocusLost.
    if (auto found = m_fingers.find(finger); found != m_fingers.end()) {
        found->second = at;
        TrackPair();
    }
}

void GestureRecognizer::FingerUp(std::int64_t finger) {
    m_fingers.erase(finger);
    FingersChanged();
}

void GestureRecognizer::Wheel(float notches) {
    if (m_shift) {
        m_pending.twistDegrees += notches * kWheelTwistDegreesPerNotch;
    } else {
        // Equal notches up and down cancel: 1.1 to the power 1 times 1.1 to the power -1 is 1.
        m_pending.pinchRatio *= std::pow(kWheelPinchPerNotch, notches);
    }
}

void GestureRecognizer::ShiftHeld(bool held) {
    m_shift = held;
}

void GestureRecognizer::RightButton(bool down) {
    m_rightDrag = down;
}

void GestureRecognizer::MouseMoved(float rightwards) {
    if (m_rightDrag) {
        m_pending.twistDegrees -= rightwards * kDragTwistDegreesPerPixel;
    }
}

void GestureRecognizer::FocusLost() {
    m_shift = false;
    m_rightDrag = false;
    m_fingers.clear();
    FingersChanged();
}

GestureDelta GestureRecognizer::Poll() {
    const GestureDelta delta = m_pending;
    m_pending = {};
    return delta;
}

void GestureRecognizer::FingersChanged() {
    // Without a baseline, the TrackPair call below only records one, so a new pair adds no pinch
    // or twist of its own.
    m_pair = false;
    if (m_fingers.size() == 2) {
        TrackPair();
    }
}

void GestureRecognizer::TrackPair() {
    if (m_fingers.size() != 2) {
        return;
    }
    // The map orders fingers by id, so the line keeps its direction between calls; swapped ends
    // would read as a half turn.
    const glm::vec2 a = m_fingers.begin()->second;
    const glm::vec2 b = std::next(m_fingers.begin())->second;
    const glm::vec2 line = b - a;
    const float distance = glm::length(line);
    // Screen y points down; counter-clockwise on screen is then a turn towards negative y.
    const float angle = Degrees(std::atan2(-line.y, line.x));
    if (m_pair && m_pairDistance > kMinimumDistance && distance > kMinimumDistance) {
        // Going from 0.2 to 0.3 apart multiplies the pending ratio by 1.5.
        m_pending.pinchRatio *= distance / m_pairDistance;
        m_pending.twistDegrees += Turn(m_pairAngle, angle);
    }
    // The baseline moves on even when the fingers were too close to measure, so the next change
    // counts from here.
    m_pair = true;
    m_pairDistance = distance;
    m_pairAngle = angle;
}

}  // namespace sheetlens
