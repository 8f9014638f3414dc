/*
 * Derives world values from the stored local ones, and local ones from world values, by recursing
 * up the parent chain until an object has no parent. The setters write only local fields, computed
 * against the parent's state at the time of the call, so a parent that moves later carries this
 * object with it.
 */
#include "engine/transform.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/math.h"
#include "engine/scene_object.h"

namespace sheetlens {

Transform* Transform::parent() const {
    SceneObject* parentObject = m_owner->parent();
    return parentObject != nullptr ? &parentObject->transform() : nullptr;
}

glm::vec3 Transform::localEulerAngles() const {
    return ToEulerDegrees(localRotation);
}

void Transform::SetLocalEulerAngles(const glm::vec3& degrees) {
    localRotation = EulerDegrees(degrees);
}

glm::mat4 Transform::localToWorldMatrix() const {
    // Read right to left: scale, then rotation, then translation. With scale 2, no rotation and
    // position (5, 0, 0), the local point (1, 0, 0) lands at (7, 0, 0).
    glm::mat4 local = glm::translate(glm::mat4(1), localPosition) * glm::mat4_cast(localRotation) *
                      glm::scale(glm::mat4(1), localScale);
    if (const Transform* p = parent()) {
        return p->localToWorldMatrix() * local;
    }
    return local;
}

glm::vec3 Transform::position() const {
    return glm::vec3(localToWorldMatrix()[3]);
}

void Transform::SetPosition(const glm::vec3& world) {
    if (const Transform* p = parent()) {
        // The inverse exists only while no scale on the parent chain is zero.
        localPosition = glm::vec3(p->worldToLocalMatrix() * glm::vec4(world, 1));
    } else {
        localPosition = world;
    }
}

glm::quat Transform::rotation() const {
    if (const Transform* p = parent()) {
        return glm::normalize(p->rotation() * localRotation);
    }
    return localRotation;
}

void Transform::SetRotation(const glm::quat& world) {
    if (const Transform* p = parent()) {
        // World rotation is parent times local, so the parent's inverse goes on the left;
        // normalizing keeps rounding from building up.
        localRotation = glm::normalize(glm::inverse(p->rotation()) * world);
    } else {
        localRotation = glm::normalize(world);
    }
}

glm::vec3 Transform::eulerAngles() const {
    return ToEulerDegrees(rotation());
}

void Transform::SetEulerAngles(const glm::vec3& degrees) {
    SetRotation(EulerDegrees(degrees));
}

glm::vec3 Transform::lossyScale() const {
    if (const Transform* p = parent()) {
        return p->lossyScale() * localScale;
    }
    return localScale;
}

void Transform::LookAt(const glm::vec3& target, const glm::vec3& worldUp) {
    const glm::vec3 direction = target - position();
    // Closer than about 1e-6 units there is no usable direction, so the rotation stays as it is.
    if (glm::dot(direction, direction) < 1e-12F) {
        return;
    }
    SetRotation(LookRotation(direction, worldUp));
}

void Transform::Rotate(const glm::vec3& degrees) {
    // Multiplying on the right turns about the object's own axes; on the left it would turn about
    // the parent's.
    localRotation = glm::normalize(localRotation * EulerDegrees(degrees));
}

void Transform::CopyLocalFrom(const Transform& other) {
    localPosition = other.localPosition;
    localRotation = other.localRotation;
    localScale = other.localScale;
}

void RectTransform::CopyRectFrom(const RectTransform& other) {
    CopyLocalFrom(other);
    sizeDelta = other.sizeDelta;
    anchorMin = other.anchorMin;
    anchorMax = other.anchorMax;
    pivot = other.pivot;
}

}  // namespace sheetlens
