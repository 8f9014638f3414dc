#pragma once

// Scene objects: a name, an active flag, a transform, children and components.
//
// Objects belong to their parent (roots to the engine's scene, templates to the engine's template
// shelf). Destroy() is deferred to the end of the frame, so pointers taken during a frame stay valid
// until then; keep a Weak<> to anything held longer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/transform.h"
#include "engine/weak.h"

namespace sheetlens {

class Component;
class Engine;

enum class TransformKind : std::uint8_t { Plain, Rect };

class SceneObject {
  public:
    SceneObject(Engine& engine, std::string name, TransformKind kind);
    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    Engine& engine() const { return *m_engine; }

    Transform& transform() const { return *m_transform; }
    // The rect transform of a UI object, nullptr for other objects.
    RectTransform* rectTransform() const { return dynamic_cast<RectTransform*>(m_transform.get()); }

    bool activeSelf() const { return m_activeSelf; }
    bool activeInHierarchy() const;
    // Runs OnEnable / OnDisable for every component whose active-and-enabled state changes, and stops
    // the frame tasks of components whose object becomes inactive.
    void SetActive(bool active);

    bool isTemplate() const;
    bool destroyPending() const { return m_destroyPending; }

    SceneObject* parent() const { return m_parent; }
    // Moves the object under `parent` (nullptr: the scene root). With `keepWorld` the world position,
    // rotation and scale stay as they were.
    void SetParent(SceneObject* parent, bool keepWorld = true);
    // Moves the object to the end of its parent's children: it is drawn after its siblings, over them,
    // and a click reaches it first.
    void SetAsLastSibling();
    const std::vector<std::unique_ptr<SceneObject>>& children() const { return m_children; }
    SceneObject* FindChild(std::string_view name) const;
    // Depth-first search below this object, by name.
    SceneObject* FindDescendant(std::string_view name) const;

    template <class T, class... Args>
    T& AddComponent(Args&&... args) {
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *component;
        Attach(std::move(component));
        return ref;
    }
    template <class T>
    T* GetComponent() const {
        for (const auto& component : m_components) {
            if (auto* typed = dynamic_cast<T*>(component.get())) {
                return typed;
            }
        }
        return nullptr;
    }
    template <class T>
    T* GetComponentInChildren() const;
    const std::vector<std::unique_ptr<Component>>& components() const { return m_components; }

    const LifeToken& lifeToken() const { return m_life; }

    // A stamp that changes whenever this object or one below it is added, removed, moved, shown or
    // hidden, or gains or loses a component. Caches of what lies below (a long list's layout) compare it
    // instead of walking the subtree every frame.
    std::uint64_t subtreeRevision() const { return m_subtreeRevision; }
    // Changes the stamp of this object and its ancestors. The engine does so for every change above;
    // code that resizes or moves objects below a LayoutRect after it was laid out calls it too.
    void MarkChanged();

  private:
    friend class Engine;

    void Attach(std::unique_ptr<Component> component);
    void PropagateActivation(bool active);

    Engine* m_engine;
    std::string m_name;
    std::unique_ptr<Transform> m_transform;
    SceneObject* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneObject>> m_children;
    std::vector<std::unique_ptr<Component>> m_components;
    LifeToken m_life = MakeLifeToken();
    bool m_activeSelf = true;
    bool m_template = false;  // set on the roots of the template shelf
    bool m_destroyPending = false;
    std::uint64_t m_subtreeRevision = 0;
};

template <class T>
T* SceneObject::GetComponentInChildren() const {
    if (T* own = GetComponent<T>()) {
        return own;
    }
    for (const auto& child : m_children) {
        if (T* found = child->GetComponentInChildren<T>()) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace sheetlens
