#include "engine/engine.h"

#include "engine/widget_drawing.h"

#include <algorithm>

namespace sheetlens {

Engine::Engine(Platform platform)
    : m_platform(std::move(platform)), m_drawing(std::make_unique<WidgetDrawing>()) {}

void Engine::SetDrawing(std::unique_ptr<FrameDrawing> drawing) {
    m_drawing = drawing != nullptr ? std::move(drawing) : std::make_unique<WidgetDrawing>();
}

bool Engine::Draws() const {
    return m_platform.renderer != nullptr && m_platform.renderer->DrawsFrames();
}

Engine::~Engine() {
    m_activating.reset();
    m_loads.clear();  // staged objects never woke: nothing of theirs runs
    UnloadScene();
    m_tasks.StopAll();
    // Services that call back from threads of their own finish here, while the queue they post to lives.
    m_platform.microphone.reset();
    m_platform.recording.reset();
}

// ---- Objects ---------------------------------------------------------------------------------------

SceneObject& Engine::CreateObject(std::string name, SceneObject* parent, TransformKind kind) {
    auto object = std::make_unique<SceneObject>(*this, std::move(name), kind);
    SceneObject& ref = *object;
    ref.m_parent = parent;
    (parent != nullptr ? parent->m_children : m_roots).push_back(std::move(object));
    ref.MarkChanged();
    return ref;
}

SceneObject& Engine::CreateTemplate(std::string name, TransformKind kind) {
    auto object = std::make_unique<SceneObject>(*this, std::move(name), kind);
    object->m_template = true;
    SceneObject& ref = *object;
    m_templates.push_back(std::move(object));
    return ref;
}

std::unique_ptr<SceneObject> Engine::CloneTree(const SceneObject& original, SceneObject* parent,
                                               CloneMap& map) {
    const auto kind = original.rectTransform() != nullptr ? TransformKind::Rect : TransformKind::Plain;
    auto clone = std::make_unique<SceneObject>(*this, original.m_name, kind);
    clone->m_parent = parent;
    clone->m_activeSelf = original.m_activeSelf;
    if (const RectTransform* rect = original.rectTransform()) {
        clone->rectTransform()->CopyRectFrom(*rect);
    } else {
        clone->m_transform->CopyLocalFrom(*original.m_transform);
    }
    map.Add(&original, clone.get());
    map.Add(original.m_transform.get(), clone->m_transform.get());
    for (const auto& component : original.m_components) {
        auto copy = component->Clone();
        copy->m_object = clone.get();
        map.Add(component.get(), copy.get());
        clone->m_components.push_back(std::move(copy));
    }
    for (const auto& child : original.m_children) {
        clone->m_children.push_back(CloneTree(*child, clone.get(), map));
    }
    return clone;
}

void Engine::CollectComponents(SceneObject& object, std::vector<Component*>& out) const {
    for (const auto& component : object.m_components) {
        out.push_back(component.get());
    }
    for (const auto& child : object.m_children) {
        CollectComponents(*child, out);
    }
}

SceneObject& Engine::Instantiate(const SceneObject& original, SceneObject* parent) {
    CloneMap map;
    auto clone = CloneTree(original, parent, map);
    SceneObject& ref = *clone;
    std::vector<Component*> components;
    CollectComponents(ref, components);
    for (Component* component : components) {
        component->RemapReferences(map);
    }
    (parent != nullptr ? parent->m_children : m_roots).push_back(std::move(clone));
    ref.MarkChanged();
    if (m_buildDepth > 0) {
        for (Component* component : components) {
            m_deferredWake.emplace_back(component);
        }
    } else if (ref.activeInHierarchy()) {
        ref.PropagateActivation(true);
    }
    return ref;
}

void Engine::Destroy(SceneObject& object) {
    if (!object.m_destroyPending) {
        object.m_destroyPending = true;
        m_destroyQueue.emplace_back(&object);
    }
}

void Engine::Destroy(Component& component) {
    if (!component.m_destroyed) {
        m_componentDestroyQueue.emplace_back(&component);
    }
}

void Engine::DestroyImmediate(SceneObject& object) {
    EndObject(object);
    Free(object);
}

void Engine::EndObject(SceneObject& object) {
    if (object.activeInHierarchy()) {
        for (const auto& component : object.m_components) {
            SetEnabledState(*component, false);
        }
    }
    for (const auto& component : object.m_components) {
        m_tasks.StopOwnedBy(component.get());
        if (component->m_awoken && !component->m_destroyed) {
            component->m_destroyed = true;
            component->OnDestroy();
        }
        component->m_destroyed = true;
        m_tasks.StopOwnedBy(component.get());  // OnDestroy may have started one
    }
    for (const auto& child : object.m_children) {
        EndObject(*child);
    }
}

void Engine::Free(SceneObject& object) {
    auto& siblings = object.m_parent != nullptr ? object.m_parent->m_children
                                                : (object.m_template ? m_templates : m_roots);
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == &object; });
    if (it != siblings.end()) {
        if (object.m_parent != nullptr) {
            object.m_parent->MarkChanged();
        } else {
            ++m_hierarchyRevision;
        }
        siblings.erase(it);
    }
}

void Engine::DestroyPending() {
    // Destroying may queue more (OnDestroy destroying other objects): drain until empty.
    while (!m_destroyQueue.empty() || !m_componentDestroyQueue.empty()) {
        auto objects = std::exchange(m_destroyQueue, {});
        for (const auto& handle : objects) {
            if (SceneObject* object = handle.get()) {
                EndObject(*object);
                Free(*object);
            }
        }
        auto components = std::exchange(m_componentDestroyQueue, {});
        for (const auto& handle : components) {
            Component* component = handle.get();
            if (component == nullptr || component->m_destroyed) {
                continue;
            }
            SetEnabledState(*component, false);
            m_tasks.StopOwnedBy(component);
            if (component->m_awoken) {
                component->OnDestroy();
            }
            component->m_destroyed = true;
            m_tasks.StopOwnedBy(component);
            component->m_object->MarkChanged();
            auto& list = component->m_object->m_components;
            std::erase_if(list, [component](const auto& c) { return c.get() == component; });
        }
    }
}

SceneObject* Engine::Find(std::string_view name, IncludeInactive inactive) const {
    SceneObject* found = nullptr;
    VisitScene(inactive, [&](SceneObject& object) {
        if (object.name() == name) {
            found = &object;
        }
        return found == nullptr;
    });
    return found;
}

namespace {

// A function rather than a recursive std::function, whose captures would take memory on every walk.
bool VisitTree(SceneObject& object, IncludeInactive inactive,
               const std::function<bool(SceneObject&)>& visit) {
    if (inactive == IncludeInactive::No && !object.activeSelf()) {
        return true;
    }
    if (!visit(object)) {
        return false;
    }
    for (const auto& child : object.children()) {
        if (!VisitTree(*child, inactive, visit)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool Engine::VisitScene(IncludeInactive inactive, const std::function<bool(SceneObject&)>& visit) const {
    for (const auto& root : m_roots) {
        if (!VisitTree(*root, inactive, visit)) {
            return false;
        }
    }
    return true;
}

// ---- Lifecycle -------------------------------------------------------------------------------------

void Engine::Wake(Component& component) {
    if (component.m_destroyed || !component.m_object->activeInHierarchy()) {
        return;
    }
    if (!component.m_awoken) {
        component.m_awoken = true;
        component.Awake();
    }
    if (component.m_enabled) {
        SetEnabledState(component, true);
    }
}

void Engine::SetEnabledState(Component& component, bool enabled) {
    if (enabled == component.m_enabledState) {
        return;
    }
    if (enabled) {
        if (component.m_destroyed || !component.m_object->activeInHierarchy()) {
            return;
        }
        if (!component.m_awoken) {
            component.m_awoken = true;
            component.Awake();
        }
        component.m_enabledState = true;
        component.OnEnable();
        QueueStart(component);
    } else {
        component.m_enabledState = false;
        component.OnDisable();
    }
}

void Engine::QueueStart(Component& component) {
    if (!component.m_started && !component.m_startQueued) {
        component.m_startQueued = true;
        m_startQueue.emplace_back(&component);
    }
}

void Engine::StartIfDue(Component& component) {
    if (!component.m_started && component.m_awoken && component.isActiveAndEnabled()) {
        component.m_started = true;
        ++m_hierarchyRevision;
        component.Start();
    }
}

void Engine::RunStarts() {
    // A Start may create components that must start in this same frame: drain until nothing is new.
    while (!m_startQueue.empty()) {
        auto queue = std::exchange(m_startQueue, {});
        for (const auto& handle : queue) {
            Component* component = handle.get();
            if (component == nullptr) {
                continue;
            }
            component->m_startQueued = false;
            if (!component->m_started && component->isActiveAndEnabled()) {
                component->m_started = true;
                ++m_hierarchyRevision;
                component->Start();
            }
        }
    }
}

void Engine::CollectActive(SceneObject& object) {
    if (!object.m_activeSelf) {
        return;
    }
    for (const auto& component : object.m_components) {
        if (component->m_started && component->m_enabled && component->m_updates) {
            m_updateSnapshot.push_back(component.get());
        }
    }
    for (const auto& child : object.m_children) {
        CollectActive(*child);
    }
}

void Engine::RunUpdates() {
    // Every change that could add, remove or reorder an updating component (an object made, freed,
    // moved, shown or hidden, a component added, enabled, started or destroyed) changes the revision;
    // between such changes the last snapshot stands, so a long list of items without a per-frame step
    // costs nothing here.
    if (m_updateRevision != m_hierarchyRevision) {
        m_updateSnapshot.clear();
        for (const auto& root : m_roots) {
            CollectActive(*root);
        }
        m_updateRevision = m_hierarchyRevision;
    }
    // Destruction waits for the end of the frame, so the snapshot stays valid; an update may switch a
    // later component or object off, so the state is read again before each call.
    bool idle = false;
    for (std::size_t i = 0; i < m_updateSnapshot.size(); ++i) {
        Component* component = m_updateSnapshot[i];
        if (component->m_updates && component->isActiveAndEnabled()) {
            component->Update();
            idle = idle || !component->m_updates;
        }
    }
    // Components found to have no per-frame step leave the snapshot (still valid: nothing is freed
    // before the end of the frame).
    if (idle) {
        std::erase_if(m_updateSnapshot, [](const Component* component) { return !component->m_updates; });
    }
}

// ---- Scenes ----------------------------------------------------------------------------------------

Engine::SceneBuildScope::SceneBuildScope(Engine& engine) : m_engine(engine) {
    ++m_engine.m_buildDepth;
}

Engine::SceneBuildScope::~SceneBuildScope() {
    if (--m_engine.m_buildDepth > 0) {
        return;
    }
    auto pending = std::exchange(m_engine.m_deferredWake, {});
    for (const auto& handle : pending) {
        if (Component* component = handle.get()) {
            m_engine.Wake(*component);
        }
    }
}

void Engine::RegisterScene(std::string name, SceneBuilder builder, std::vector<SceneLoadStep> steps) {
    m_scenes[std::move(name)] = SceneEntry{std::move(builder), std::move(steps)};
}

bool Engine::HasScene(std::string_view name) const {
    return m_scenes.find(name) != m_scenes.end();
}

void Engine::LoadScene(std::string name) {
    if (!HasScene(name)) {
        m_log.Error("Scene '{}' couldn't be loaded because it is not registered", name);
        return;
    }
    if (m_inFrame) {
        m_pendingScene = std::move(name);
        return;
    }
    UnloadScene();
    BuildScene(name);
}

void Engine::UnloadScene() {
    ++m_hierarchyRevision;
    auto roots = std::exchange(m_roots, {});
    // Keep the objects alive (and findable through their handles) while their hooks run.
    for (const auto& root : roots) {
        EndObject(*root);
    }
    roots.clear();
    m_templates.clear();
    m_startQueue.clear();
    m_destroyQueue.clear();
    m_componentDestroyQueue.clear();
    m_deferredWake.clear();
}

void Engine::BuildScene(const std::string& name) {
    m_sceneName = name;
    const SceneBuilder builder = m_scenes.at(name).builder;
    SceneBuildScope scope(*this);
    builder(*this);
}

std::shared_ptr<SceneLoad> Engine::LoadSceneAsync(std::string name) {
    auto load = std::make_shared<SceneLoad>();
    load->m_name = name;
    const auto entry = m_scenes.find(name);
    if (entry == m_scenes.end()) {
        m_log.Error("Scene '{}' couldn't be loaded because it is not registered", name);
        load->m_done = true;
        load->m_failed = true;
        return load;
    }
    for (const SceneLoadStep& step : entry->second.steps) {
        load->m_steps.push_back(step);
    }
    if (m_resourceStep) {
        load->m_steps.push_back(m_resourceStep);
    } else if (Draws()) {
        if (SceneLoadStep step = m_drawing->ResourceStep()) {
            load->m_steps.push_back(std::move(step));
        }
    }
    m_loads.push_back(load);
    return load;
}

void Engine::StageScene(SceneLoad& load) {
    // The builder creates its objects as usual; with the scene's containers swapped aside they land in
    // the load's, and with the build depth raised nothing of theirs wakes until the load replaces the
    // scene. Nothing of the running scene runs meanwhile: this is one call inside the frame.
    std::swap(m_roots, load.m_roots);
    std::swap(m_templates, load.m_templates);
    const SceneBuilder builder = m_scenes.at(load.m_name).builder;  // a copy: it may register scenes
    auto outerWake = std::exchange(m_deferredWake, {});
    ++m_buildDepth;
    builder(*this);
    --m_buildDepth;
    load.m_wake = std::exchange(m_deferredWake, std::move(outerWake));
    std::swap(m_roots, load.m_roots);
    std::swap(m_templates, load.m_templates);
    ++m_hierarchyRevision;
}

void Engine::AdvanceSceneLoad() {
    if (m_loads.empty() || m_activating) {
        return;
    }
    SceneLoad& load = *m_loads.front();
    // Units of work: the build, the steps, and replacing the scene.
    const std::size_t work = load.m_steps.size() + 1;
    const float units = static_cast<float>(work + 1);
    if (load.m_step < work) {
        float done = 1;
        if (load.m_step == 0) {
            StageScene(load);
        } else {
            done = std::clamp(load.m_steps[load.m_step - 1](*this, load), 0.0F, 1.0F);
        }
        if (done >= 1.0F) {
            ++load.m_step;
            load.m_progress = static_cast<float>(load.m_step) / units;
        } else {
            load.m_progress = (static_cast<float>(load.m_step) + done) / units;
        }
        return;  // one slice per frame; the activation comes in a later frame at the earliest
    }
    if (!load.allowSceneActivation) {
        return;
    }
    load.m_progress = 1;
    load.m_done = true;
    m_activating = std::move(m_loads.front());
    m_loads.pop_front();
}

void Engine::ActivateLoadedScene() {
    const std::shared_ptr<SceneLoad> load = std::exchange(m_activating, {});
    UnloadScene();
    m_roots = std::move(load->m_roots);
    m_templates = std::move(load->m_templates);
    m_sceneName = load->m_name;
    ++m_hierarchyRevision;
    for (const auto& handle : std::exchange(load->m_wake, {})) {
        if (Component* component = handle.get()) {
            Wake(*component);
        }
    }
}

// ---- The frame -------------------------------------------------------------------------------------

void Engine::PostToMainLoop(std::function<void()> work) {
    std::lock_guard lock(m_postedMutex);
    m_posted.push_back(std::move(work));
}

void Engine::DrainPosted() {
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(m_postedMutex);
        posted.swap(m_posted);
    }
    for (auto& work : posted) {
        work();
    }
}

void Engine::PostApplicationPause(bool paused) {
    PostToMainLoop([this, paused] {
        for (Component* component : FindObjectsOfType<Component>()) {
            if (component->isActiveAndEnabled()) {
                component->OnApplicationPause(paused);
            }
        }
    });
}

void Engine::PostApplicationFocus(bool focused) {
    PostToMainLoop([this, focused] {
        for (Component* component : FindObjectsOfType<Component>()) {
            if (component->isActiveAndEnabled()) {
                component->OnApplicationFocus(focused);
            }
        }
    });
}

void Engine::PumpServices() {
    if (m_platform.downloads) {
        m_platform.downloads->Pump();
    }
    if (m_platform.videoLinkResolver) {
        m_platform.videoLinkResolver->Pump();
    }
    if (m_platform.assetPackages) {
        m_platform.assetPackages->Pump();
    }
    if (m_platform.videoPlayer) {
        m_platform.videoPlayer->Update(m_time.time);
    }
    if (m_platform.recording) {
        m_platform.recording->BeginFrame(m_time.time, m_platform.renderer.get());
    }
}

void Engine::Tick(double deltaSeconds) {
    m_inFrame = true;
    ++m_time.frameCount;
    m_time.deltaTime = static_cast<float>(deltaSeconds);
    m_time.time += deltaSeconds;
    m_tasks.BeginFrame(m_time.frameCount, m_time.time);

    // 1. Platform events: posted work (clicks, pause, focus, recorder call-backs), then one step of
    //    every service that works in the background, so that everything below sees this frame's state.
    DrainPosted();
    PumpServices();
    // 1b. One slice of a background scene load, so that its progress is this frame's for everyone.
    AdvanceSceneLoad();
    // 2. Start of every component enabled since the last frame, before any of them updates.
    RunStarts();
    // 3. The per-frame step of every active, enabled component, in hierarchy order.
    RunUpdates();
    // 4. Frame tasks whose wait has ended.
    m_tasks.ResumeReady();
    // 5. Render: the drawing makes the frame's list from the state everything above left, unless a
    //    test watches the step instead.
    if (m_render) {
        m_render(*this);
    } else if (Draws()) {
        Renderer& renderer = *m_platform.renderer;
        m_drawing->Draw(*this, renderer.Size(), m_drawList);
        renderer.SwapDrawList(m_drawList);
    }
    if (m_platform.renderer) {
        m_platform.renderer->RenderFrame();
    }
    // 6. Tasks waiting for the end of the frame (read-back of what was rendered).
    m_tasks.ResumeEndOfFrame();
    // 7. Objects destroyed during the frame go now, after everything that could still point at them.
    DestroyPending();
    m_inFrame = false;

    // 8. Scene changes, once nothing of the frame runs any more.
    if (!m_pendingScene.empty()) {
        const std::string next = std::exchange(m_pendingScene, {});
        UnloadScene();
        BuildScene(next);
    }
    if (m_activating) {
        ActivateLoadedScene();
    }
}

}  // namespace sheetlens
