#include "decor/rotate.h"

#include <cmath>

namespace sheetlens {

namespace {
constexpr double kDegreesPerSecond = 100;
}  // namespace

void Rotate::Start() {
    angle = glm::dvec3(transform().eulerAngles());
}

void Rotate::Update() {
    angle.y += static_cast<double>(time().deltaTime) * kDegreesPerSecond;
    // The rotation is built from the angle modulo 360, so that its float form never loses the step.
    const double y = std::fmod(angle.y, 360.0);
    transform().SetEulerAngles(
        glm::vec3(static_cast<float>(angle.x), static_cast<float>(y), static_cast<float>(angle.z)));
}

}  // namespace sheetlens
