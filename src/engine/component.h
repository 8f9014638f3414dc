#pragma once

// Components: the unit of behaviour. Each lives on one scene object; the engine calls its hooks in the
// fixed frame order of Engine::Tick.
//
// A component class derives from ComponentOf<Self> (which supplies cloning for templates), exposes its
// designer settings and state as public fields, and overrides the hooks it needs. Peers are found with
// FindObjectOfType<T>() at set-up and kept as pointers; nothing is injected.

#include <memory>
#include <string>
#include <unordered_map>

#include "engine/frame_task.h"
#include "engine/weak.h"

namespace sheetlens {

class Engine;
class Log;
class SceneObject;
class Transform;
struct Platform;
struct Time;

// Originals mapped to their clones while a template is instantiated, so that components can point
// their references into the clone instead of into the template.
class CloneMap {
  public:
    void Add(const void* original, void* clone) { m_map[original] = clone; }
    template <class T>
    void Remap(T*& pointer) const {
        if (auto it = m_map.find(pointer); it != m_map.end()) {
            pointer = static_cast<T*>(it->second);
        }
    }
    template <class T>
    void Remap(Weak<T>& handle) const {
        T* pointer = handle.get();
        Remap(pointer);
        handle = Weak<T>(pointer);
    }

  private:
    std::unordered_map<const void*, void*> m_map;
};

class Component {
  public:
    virtual ~Component() = default;
    Component& operator=(const Component&) = delete;

    SceneObject& gameObject() const { return *m_object; }
    Transform& transform() const;
    Engine& engine() const;
    Log& log() const;
    Platform& platform() const;
    const Time& time() const;
    const std::string& name() const;

    bool enabled() const { return m_enabled; }
    // Switches the component's hooks on or off; OnEnable / OnDisable run when that changes whether the
    // component is active and enabled. Frame tasks go on either way.
    void SetEnabled(bool enabled);
    bool isActiveAndEnabled() const;

    template <class T>
    T* GetComponent() const;
    // The first component of type T on an active object of the scene, in hierarchy order; nullptr if none.
    template <class T>
    T* FindObjectOfType() const;

    // Starts a frame task owned by this component: it runs at once up to its first wait. A task cannot
    // start on an inactive object (an error line says so and the task is dropped).
    TaskHandle StartTask(FrameTask task);
    void StopTask(const TaskHandle& handle);
    void StopAllTasks();

    const LifeToken& lifeToken() const { return m_life; }

  protected:
    Component() = default;
    // Clones copy the designer state (the fields and the enabled flag), never identity or tasks.
    Component(const Component& other) : m_enabled(other.m_enabled) {}

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    // The per-frame step. This one does nothing and tells the engine so, which stops calling it; an
    // override never calls it.
    virtual void Update() { m_updates = false; }
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationFocus(bool /*focused*/) {}

    // Points references to objects inside the cloned template at their clones.
    virtual void RemapReferences(const CloneMap& /*map*/) {}

  private:
    friend class Engine;
    friend class SceneObject;
    template <class Derived, class Base>
    friend class ComponentOf;

    virtual std::unique_ptr<Component> Clone() const = 0;

    SceneObject* m_object = nullptr;
    LifeToken m_life = MakeLifeToken();
    bool m_enabled = true;
    bool m_awoken = false;
    bool m_enabledState = false;  // OnEnable ran and OnDisable has not yet
    bool m_started = false;
    bool m_startQueued = false;
    bool m_destroyed = false;
    bool m_updates = true;  // false once the base Update ran: the component has no per-frame step
};

template <class Derived, class Base = Component>
class ComponentOf : public Base {
  protected:
    using Base::Base;

  private:
    std::unique_ptr<Component> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

}  // namespace sheetlens

#include "engine/scene_object.h"  // IWYU pragma: keep (templates below need the full type)

namespace sheetlens {

template <class T>
T* Component::GetComponent() const {
    return m_object->GetComponent<T>();
}

}  // namespace sheetlens
