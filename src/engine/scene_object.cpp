/*
 * Keeps the tree of scene objects consistent while objects are shown, hidden, reordered and moved.
 * Each object is owned by one list: its parent's children, or the engine's roots or template shelf
 * when it has no parent. SetActive and SetParent compare the active state before and after, and
 * hand a difference to PropagateActivation, which wakes or disables components down the tree.
 * Structural changes also stamp the chain of ancestors through MarkChanged. During an engine build
 * no component is woken here.
 */
#include "engine/scene_object.h"

#include <algorithm>

#include "engine/engine.h"

namespace sheetlens {

SceneObject::SceneObject(Engine& engine, std::string name, TransformKind kind)
    : m_engine(&engine), m_name(std::move(name)) {
    if (kind == TransformKind::Rect) {
        m_transform = std::make_unique<RectTransform>(*this);
    } else {
        m_transform = std::make_unique<Transform>(*this);
    }
}

// Children go before components, so a child's component never outlives a parent component it points
// at by more than this destructor.
SceneObject::~SceneObject() {
    m_children.clear();
    m_components.clear();
}

bool SceneObject::activeInHierarchy() const {
    if (!m_activeSelf) {
        return false;
    }
    if (m_parent == nullptr) {
        return !m_template;
    }
    return m_parent->activeInHierarchy();
}

bool SceneObject::isTemplate() const {
    const SceneObject* root = this;
    while (root->m_parent != nullptr) {
        root = root->m_parent;
    }
    return root->m_template;
}

void SceneObject::SetActive(bool active) {
    if (m_activeSelf == active) {
        return;
    }
    // Under an inactive parent both readings are false, so the flag changes but no component is
    // told.
    const bool was = activeInHierarchy();
    m_activeSelf = active;
    MarkChanged();
    const bool now = activeInHierarchy();
    if (was != now) {
        PropagateActivation(now);
    }
}

void SceneObject::PropagateActivation(bool active) {
    if (m_engine->m_buildDepth > 0) {
        return;  // the end of the build wakes whatever is active then
    }
    // Snapshot: a hook may add components or children.
    std::vector<Component*> components;
    components.reserve(m_components.size());
    for (const auto& component : m_components) {
        components.push_back(component.get());
    }
    for (Component* component : components) {
        if (active) {
            m_engine->Wake(*component);
        } else {
            m_engine->SetEnabledState(*component, false);
            m_engine->m_tasks.StopOwnedBy(component);
        }
        if (activeInHierarchy() != active) {
            return;  // a hook switched us back; that call has propagated the change
        }
    }
    std::vector<SceneObject*> children;
    for (const auto& child : m_children) {
        children.push_back(child.get());
    }
    for (SceneObject* child : children) {
        // A child that is itself switched off was inactive before and stays so; its whole subtree
        // is skipped.
        if (child->m_activeSelf) {
            child->PropagateActivation(active);
        }
    }
}

void SceneObject::SetAsLastSibling() {
    auto& siblings =
        m_parent != nullptr ? m_parent->m_children : (m_template ? m_engine->m_templates : m_engine->m_roots);
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [this](const auto& p) { return p.get() == this; });
    if (it == siblings.end() || std::next(it) == siblings.end()) {
        return;
    }
    // The others keep their order: moving B in A B C D gives A C D B.
    std::rotate(it, std::next(it), siblings.end());
    MarkChanged();
}

void SceneObject::SetParent(SceneObject* parent, bool keepWorld) {
    if (parent == m_parent || parent == this) {
        return;
    }
    // Read while the old parent is still linked, since world values derive from the parent chain.
    const bool wasActive = activeInHierarchy();
    const glm::vec3 worldPosition = m_transform->position();
    const glm::quat worldRotation = m_transform->rotation();
    const glm::vec3 worldScale = m_transform->lossyScale();

    auto& from =
        m_parent != nullptr ? m_parent->m_children : (m_template ? m_engine->m_templates : m_engine->m_roots);
    auto it = std::find_if(from.begin(), from.end(), [this](const auto& p) { return p.get() == this; });
    MarkChanged();  // the old parent's chain
    // Ownership is taken out first; erasing a filled entry would destroy this object inside its
    // own method.
    std::unique_ptr<SceneObject> self = std::move(*it);
    from.erase(it);
    m_template = false;
    m_parent = parent;
    if (parent != nullptr) {
        parent->m_children.push_back(std::move(self));
    } else {
        m_engine->m_roots.push_back(std::move(self));
    }
    MarkChanged();

    if (keepWorld) {
        m_transform->SetPosition(worldPosition);
        m_transform->SetRotation(worldRotation);
        // The local scale divides out the new parent's: world scale 2 under a parent of scale 4
        // gives 0.5. An axis where the parent's scale is 0 gets 0 instead of a division by zero.
        const glm::vec3 parentScale = parent != nullptr ? parent->transform().lossyScale() : glm::vec3(1);
        m_transform->localScale = glm::vec3(parentScale.x != 0 ? worldScale.x / parentScale.x : 0,
                                            parentScale.y != 0 ? worldScale.y / parentScale.y : 0,
                                            parentScale.z != 0 ? worldScale.z / parentScale.z : 0);
    }
    // Hooks run only now, when the object has its new parent and transform.
    if (activeInHierarchy() != wasActive) {
        PropagateActivation(!wasActive);
    }
}

SceneObject* SceneObject::FindChild(std::string_view name) const {
    for (const auto& child : m_children) {
        if (child->m_name == name) {
            return child.get();
        }
    }
    return nullptr;
}

// A child's whole subtree is searched before its next sibling, so a deep match under the first
// child wins over a later direct child.
SceneObject* SceneObject::FindDescendant(std::string_view name) const {
    for (const auto& child : m_children) {
        if (child->m_name == name) {
            return child.get();
        }
        if (SceneObject* found = child->FindDescendant(name)) {
            return found;
        }
    }
    return nullptr;
}

void SceneObject::MarkChanged() {
    // The whole chain gets one fresh number from the engine's counter; objects beside the chain
    // keep their stamps, so their caches stay valid.
    const std::uint64_t stamp = ++m_engine->m_hierarchyRevision;
    for (SceneObject* at = this; at != nullptr; at = at->m_parent) {
        at->m_subtreeRevision = stamp;
    }
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
    // Taken before the move below empties `component`. The owner link and list entry are then set
    // before Wake, so a hook can already reach its object.
    Component& ref = *component;
    ref.m_object = this;
    m_components.push_back(std::move(component));
    MarkChanged();
    if (m_engine->m_buildDepth > 0) {
        m_engine->m_deferredWake.emplace_back(&ref);
    } else {
        m_engine->Wake(ref);
    }
}

}  // namespace sheetlens
