#include "presentation/touch_gestures.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace sheetlens {

const GestureDelta& GestureFrame::For(Gestures* gestures, std::uint64_t frame) {
    if (!m_polled || frame != m_frame) {
        m_delta = gestures != nullptr ? gestures->Poll() : GestureDelta{};
        m_frame = frame;
        m_polled = true;
    }
    return m_delta;
}

void PinchToScale::Start() {
    if (!gestureFrame) {
        gestureFrame = std::make_shared<GestureFrame>();
    }
}

void PinchToScale::Update() {
    const float ratio = gestureFrame->For(platform().gestures.get(), time().frameCount).pinchRatio;
    // A ratio of 0 or below would collapse or mirror the model for good; no pinch gives one.
    if (std::isfinite(ratio) && ratio > 0) {
        transform().localScale *= ratio;
    }
}

void TwistToRotate::Start() {
    if (!gestureFrame) {
        gestureFrame = std::make_shared<GestureFrame>();
    }
}

void TwistToRotate::Update() {
    const float degrees = gestureFrame->For(platform().gestures.get(), time().frameCount).twistDegrees;
    const float length = glm::length(rotationAxis);
    if (degrees == 0 || !std::isfinite(degrees) || !(length > 0)) {
        return;
    }
    // About the object's own axis: the turn is applied after its current rotation.
    Transform& own = transform();
    own.localRotation =
        glm::normalize(own.localRotation * glm::angleAxis(glm::radians(degrees), rotationAxis / length));
}

}  // namespace sheetlens
