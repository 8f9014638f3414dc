#pragma once

// Conventions: +X right, +Y up, +Z forward. Angles are in degrees; three angles are applied about z,
// then x, then y.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace sheetlens {

// The rotation that turns by `degrees.z` about Z, then `degrees.x` about X, then `degrees.y` about Y.
glm::quat EulerDegrees(const glm::vec3& degrees);
inline glm::quat EulerDegrees(float x, float y, float z) {
    return EulerDegrees(glm::vec3(x, y, z));
}

// The angles EulerDegrees would take to give `rotation`, each in [0, 360).
glm::vec3 ToEulerDegrees(const glm::quat& rotation);

// The rotation whose forward (+Z) points along `forward` and whose up leans towards `up`. A zero
// `forward` gives the identity; `forward` parallel to `up` picks another up.
glm::quat LookRotation(const glm::vec3& forward, const glm::vec3& up = glm::vec3(0, 1, 0));

// Spherical interpolation, `t` clamped to [0, 1], along the shorter arc.
glm::quat Slerp(const glm::quat& from, const glm::quat& to, float t);

// `current` moved towards `target` by at most `maxDistance`, never past it.
glm::vec3 MoveTowards(const glm::vec3& current, const glm::vec3& target, float maxDistance);
float MoveTowards(float current, float target, float maxDelta);

// Angle between two rotations, in degrees.
float AngleDegrees(const glm::quat& a, const glm::quat& b);

}  // namespace sheetlens
