#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace sheetlens {

class SceneObject;

// Position, rotation and scale of a scene object, relative to its parent. World values are derived
// through the parent chain on every read; hierarchies here are a few levels deep.
class Transform {
  public:
    explicit Transform(SceneObject& owner) : m_owner(&owner) {}
    virtual ~Transform() = default;
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    SceneObject& gameObject() const { return *m_owner; }
    Transform* parent() const;

    glm::vec3 localPosition = glm::vec3(0);
    glm::quat localRotation = glm::quat(1, 0, 0, 0);
    glm::vec3 localScale = glm::vec3(1);

    // Local Euler angles in degrees (z, then x, then y).
    glm::vec3 localEulerAngles() const;
    void SetLocalEulerAngles(const glm::vec3& degrees);

    glm::mat4 localToWorldMatrix() const;
    glm::mat4 worldToLocalMatrix() const { return glm::inverse(localToWorldMatrix()); }

    glm::vec3 position() const;
    void SetPosition(const glm::vec3& world);
    glm::quat rotation() const;
    void SetRotation(const glm::quat& world);
    glm::vec3 eulerAngles() const;
    void SetEulerAngles(const glm::vec3& degrees);
    // Scale relative to the world, exact while no parent is rotated and non-uniformly scaled.
    glm::vec3 lossyScale() const;

    glm::vec3 forward() const { return rotation() * glm::vec3(0, 0, 1); }
    glm::vec3 up() const { return rotation() * glm::vec3(0, 1, 0); }
    glm::vec3 right() const { return rotation() * glm::vec3(1, 0, 0); }

    // Turns so that forward points at `target` (a world position).
    void LookAt(const glm::vec3& target, const glm::vec3& worldUp = glm::vec3(0, 1, 0));
    void LookAt(const Transform& target, const glm::vec3& worldUp = glm::vec3(0, 1, 0)) {
        LookAt(target.position(), worldUp);
    }
    // Rotates by Euler angles about the object's own axes.
    void Rotate(const glm::vec3& degrees);

    void CopyLocalFrom(const Transform& other);

  private:
    SceneObject* m_owner;
};

// The transform of UI objects: the anchored 3D position is the position relative to the parent's
// anchor point, which with coinciding anchors is the local position.
class RectTransform final : public Transform {
  public:
    using Transform::Transform;

    glm::vec3 anchoredPosition3D() const { return localPosition; }
    void SetAnchoredPosition3D(const glm::vec3& position) { localPosition = position; }
    glm::vec2 anchoredPosition() const { return glm::vec2(localPosition); }
    void SetAnchoredPosition(const glm::vec2& position) {
        localPosition = glm::vec3(position, localPosition.z);
    }

    glm::vec2 sizeDelta = glm::vec2(100, 100);
    glm::vec2 anchorMin = glm::vec2(0.5F);
    glm::vec2 anchorMax = glm::vec2(0.5F);
    glm::vec2 pivot = glm::vec2(0.5F);

    void CopyRectFrom(const RectTransform& other);
};

}  // namespace sheetlens
