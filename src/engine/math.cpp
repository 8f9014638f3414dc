/*
 * Converts between Euler angles and quaternions, builds look rotations, and steps or measures
 * between values. EulerDegrees and ToEulerDegrees rely on the same axis order, so the two must
 * change together. Several functions guard against rounding and degenerate input, which could
 * otherwise turn into NaN.
 */
#include "engine/math.h"

#include <algorithm>
#include <cmath>

namespace sheetlens {

namespace {
constexpr glm::vec3 kRight(1, 0, 0);
constexpr glm::vec3 kUp(0, 1, 0);
constexpr glm::vec3 kForward(0, 0, 1);

float Wrap360(float degrees) {
    // fmod keeps the sign of its input: -90 stays -90 and becomes 270 below, while 725 gives 5.
    float wrapped = std::fmod(degrees, 360.0F);
    if (wrapped < 0) {
        wrapped += 360.0F;
    }
    // fmod of a tiny negative value can round up to exactly 360
    return wrapped >= 360.0F ? 0.0F : wrapped;
}
}  // namespace

glm::quat EulerDegrees(const glm::vec3& degrees) {
    const glm::quat qx = glm::angleAxis(glm::radians(degrees.x), kRight);
    const glm::quat qy = glm::angleAxis(glm::radians(degrees.y), kUp);
    const glm::quat qz = glm::angleAxis(glm::radians(degrees.z), kForward);
    return glm::normalize(qy * qx * qz);
}

glm::vec3 ToEulerDegrees(const glm::quat& rotation) {
    // R = Ry * Rx * Rz; its third column is Ry*Rx*(0,0,1) and its second row holds -sin(x).
    const glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
    // Rounding can push the sine slightly past 1, where asin returns NaN.
    const float sinX = std::clamp(-m[2][1], -1.0F, 1.0F);
    const float x = std::asin(sinX);
    float y = 0;
    float z = 0;
    // The limit lies near 89.2 degrees; beyond it cos(x) is close to zero, and both atan2 calls
    // would work on little more than rounding noise.
    if (std::abs(sinX) < 0.9999F) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        // Gimbal lock: only y - z (or y + z) is defined; put it all in y.
        y = std::atan2(-m[0][2], m[0][0]);
    }
    return {Wrap360(glm::degrees(x)), Wrap360(glm::degrees(y)), Wrap360(glm::degrees(z))};
}

glm::quat LookRotation(const glm::vec3& forward, const glm::vec3& up) {
    if (glm::dot(forward, forward) < 1e-12F) {
        return glm::quat(1, 0, 0, 0);
    }
    const glm::vec3 z = glm::normalize(forward);
    glm::vec3 x = glm::cross(up, z);
    if (glm::dot(x, x) < 1e-12F) {
        // With forward parallel to up the cross product has no direction; world up serves instead,
        // or +Z when forward itself is nearly vertical.
        x = glm::cross(std::abs(z.y) < 0.99F ? kUp : kForward, z);
    }
    x = glm::normalize(x);
    const glm::vec3 y = glm::cross(z, x);
    return glm::normalize(glm::quat_cast(glm::mat3(x, y, z)));
}

glm::quat Slerp(const glm::quat& from, const glm::quat& to, float t) {
    t = std::clamp(t, 0.0F, 1.0F);
    glm::quat target = to;
    // q and -q are the same rotation; flipping the sign picks the shorter arc.
    if (glm::dot(from, to) < 0) {
        target = -to;
    }
    return glm::normalize(glm::slerp(from, target, t));
}

glm::vec3 MoveTowards(const glm::vec3& current, const glm::vec3& target, float maxDistance) {
    const glm::vec3 delta = target - current;
    const float distance = glm::length(delta);
    if (distance <= maxDistance || distance == 0.0F) {
        return target;
    }
    return current + delta / distance * maxDistance;
}

float MoveTowards(float current, float target, float maxDelta) {
    if (std::abs(target - current) <= maxDelta) {
        return target;
    }
    return current + std::copysign(maxDelta, target - current);
}

float AngleDegrees(const glm::quat& a, const glm::quat& b) {
    // The dot product is the cosine of half the angle: 0.7071 gives 45, doubled to 90. The
    // absolute value treats q and -q alike, and the cap keeps acos in range.
    const float d = std::min(std::abs(glm::dot(glm::normalize(a), glm::normalize(b))), 1.0F);
    return glm::degrees(2.0F * std::acos(d));
}

}  // namespace sheetlens
