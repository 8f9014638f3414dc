#pragma once

// The engine: the scene, the template shelf, the platform services, the frame clock and the frame
// tasks. One Tick() is one frame; see Tick for its order. Everything runs on the thread that ticks,
// except PostToMainLoop, which other threads use to hand work to the next frame.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/frame_drawing.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/scene_load.h"
#include "engine/scene_object.h"
#include "engine/task_scheduler.h"
#include "platform/platform.h"

namespace sheetlens {

struct Time {
    double time = 0;      // seconds of frame time since the engine started
    float deltaTime = 0;  // seconds the current frame stands for
    std::uint64_t frameCount = 0;
};

enum class IncludeInactive : std::uint8_t { No, Yes };

class Engine {
  public:
    explicit Engine(Platform platform);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Platform& platform() { return m_platform; }
    Log& log() { return m_log; }
    const Time& time() const { return m_time; }
    Random& random() { return m_random; }
    TaskScheduler& tasks() { return m_tasks; }

    // ---- Objects -----------------------------------------------------------------------------------
    // A new object in the scene (under `parent`, or at the root). Its components' Awake and OnEnable run
    // as they are added, unless a scene is being built (then they run when the build ends).
    SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr,
                              TransformKind kind = TransformKind::Plain);
    SceneObject& CreateUiObject(std::string name, SceneObject* parent = nullptr) {
        return CreateObject(std::move(name), parent, TransformKind::Rect);
    }
    // A template: an object kept off the scene, never updated or found, that Instantiate copies. Objects
    // created under it are part of the template.
    SceneObject& CreateTemplate(std::string name, TransformKind kind = TransformKind::Plain);
    // Copies `original` with its children and components under `parent`; the clone's name is the
    // original's (callers rename it). The clone's components are woken as if just added.
    SceneObject& Instantiate(const SceneObject& original, SceneObject* parent = nullptr);
    // Marks the object for destruction at the end of the frame.
    void Destroy(SceneObject& object);
    void Destroy(Component& component);
    // Destroys at once: OnDisable, OnDestroy, tasks stopped, memory freed. Never call it on an object
    // whose component is running right now.
    void DestroyImmediate(SceneObject& object);

    const std::vector<std::unique_ptr<SceneObject>>& roots() const { return m_roots; }
    const std::vector<std::unique_ptr<SceneObject>>& templates() const { return m_templates; }
    // The first object with this name, depth-first over the scene.
    SceneObject* Find(std::string_view name, IncludeInactive inactive = IncludeInactive::No) const;

    template <class T>
    T* FindObjectOfType(IncludeInactive inactive = IncludeInactive::No) const {
        T* found = nullptr;
        VisitScene(inactive, [&found](SceneObject& object) {
            found = object.GetComponent<T>();
            return found == nullptr;
        });
        return found;
    }
    template <class T>
    std::vector<T*> FindObjectsOfType(IncludeInactive inactive = IncludeInactive::No) const {
        std::vector<T*> found;
        VisitScene(inactive, [&found](SceneObject& object) {
            for (const auto& component : object.components()) {
                if (auto* typed = dynamic_cast<T*>(component.get())) {
                    found.push_back(typed);
                }
            }
            return true;
        });
        return found;
    }

    // ---- Scenes ------------------------------------------------------------------------------------
    using SceneBuilder = std::function<void(Engine&)>;
    // `steps`: the work the scene needs done before it starts (caches it reads at start), run after the
    // build when the scene is loaded asynchronously.
    void RegisterScene(std::string name, SceneBuilder builder, std::vector<SceneLoadStep> steps = {});
    bool HasScene(std::string_view name) const;
    // Ends every object of the current scene and builds the named one: at the end of the current frame
    // when called during a frame, at once otherwise. An unknown name logs an error and changes nothing.
    void LoadScene(std::string name);
    // Starts loading the named scene in the background of the frames: from the next frame on, one slice
    // of its work per frame (the build, the scene's own steps, then the resource step), right after the
    // platform events; once all is done and the activation allowed, the handle reports done in that
    // frame and the scene replaces the current one at its end. Loads run one after another in the order
    // asked. An unknown name logs an error and gives a handle that is done and failed.
    std::shared_ptr<SceneLoad> LoadSceneAsync(std::string name);
    // A step appended to every asynchronous load after the scene's own, in place of the drawing's
    // (FrameDrawing::ResourceStep, taken while the renderer draws frames): the renderer creates the GPU
    // resources of the staged objects in it. Empty: the drawing's.
    void SetSceneResourceStep(SceneLoadStep step) { m_resourceStep = std::move(step); }
    // The loads not yet done, the one in work first.
    const std::deque<std::shared_ptr<SceneLoad>>& pendingSceneLoads() const { return m_loads; }
    const std::string& sceneName() const { return m_sceneName; }
    // Ends every object of the scene and the template shelf (OnDisable, OnDestroy, tasks) and frees them.
    void UnloadScene();

    // Defers Awake / OnEnable of everything created until the outermost scope ends, as scene loading
    // does: components see their designer settings set before they wake.
    class SceneBuildScope {
      public:
        explicit SceneBuildScope(Engine& engine);
        ~SceneBuildScope();
        SceneBuildScope(const SceneBuildScope&) = delete;
        SceneBuildScope& operator=(const SceneBuildScope&) = delete;

      private:
        Engine& m_engine;
    };

    // ---- The frame ---------------------------------------------------------------------------------
    // One frame of `deltaSeconds`.
    void Tick(double deltaSeconds);
    // Runs `work` on the main loop at the start of the next frame. Safe from any thread.
    void PostToMainLoop(std::function<void()> work);
    void PostApplicationPause(bool paused);
    void PostApplicationFocus(bool focused);
    // Runs `component`'s Start now when it is due but has not run yet: a component called by another in
    // the frame it became active, before the frame's start pass reached it. The pass then skips it.
    void StartIfDue(Component& component);
    // What the render step draws while the renderer draws frames (Renderer::DrawsFrames); until one is
    // set, the engine's own WidgetDrawing (engine/widget_drawing.h). Null sets that one again.
    void SetDrawing(std::unique_ptr<FrameDrawing> drawing);
    // Called in the render step of every frame instead of the drawing (tests that watch the step or
    // submit lists of their own). Empty: the drawing again.
    void SetRenderer(std::function<void(Engine&)> render) { m_render = std::move(render); }

  private:
    friend class Component;
    friend class SceneObject;

    bool Draws() const;  // the renderer draws frames
    bool VisitScene(IncludeInactive inactive, const std::function<bool(SceneObject&)>& visit) const;
    void Wake(Component& component);  // Awake (once) and OnEnable as the component's state asks
    void SetEnabledState(Component& component, bool enabled);
    void QueueStart(Component& component);
    void RunStarts();
    void RunUpdates();
    void DestroyPending();
    void EndObject(SceneObject& object);  // OnDisable, OnDestroy, tasks, recursively
    void Free(SceneObject& object);
    void BuildScene(const std::string& name);
    void StageScene(SceneLoad& load);
    void AdvanceSceneLoad();
    void ActivateLoadedScene();
    void DrainPosted();
    void PumpServices();
    std::unique_ptr<SceneObject> CloneTree(const SceneObject& original, SceneObject* parent, CloneMap& map);
    void CollectComponents(SceneObject& object, std::vector<Component*>& out) const;
    void CollectActive(SceneObject& object);

    Platform m_platform;
    Log m_log;
    Random m_random;
    Time m_time;
    TaskScheduler m_tasks{m_log};

    std::vector<std::unique_ptr<SceneObject>> m_roots;
    std::vector<std::unique_ptr<SceneObject>> m_templates;
    // The components that update, in hierarchy order: collected again only when the hierarchy changed
    // (see SceneObject::subtreeRevision), so that objects without a per-frame step cost no walk.
    std::vector<Component*> m_updateSnapshot;
    std::uint64_t m_hierarchyRevision = 1;
    std::uint64_t m_updateRevision = 0;
    std::vector<Weak<Component>> m_startQueue;
    std::vector<Weak<SceneObject>> m_destroyQueue;
    std::vector<Weak<Component>> m_componentDestroyQueue;
    std::vector<Weak<Component>> m_deferredWake;  // components added during a scene build
    int m_buildDepth = 0;
    bool m_inFrame = false;

    struct SceneEntry {
        SceneBuilder builder;
        std::vector<SceneLoadStep> steps;
    };
    std::map<std::string, SceneEntry, std::less<>> m_scenes;
    std::deque<std::shared_ptr<SceneLoad>> m_loads;
    std::shared_ptr<SceneLoad> m_activating;  // done this frame; replaces the scene at its end
    SceneLoadStep m_resourceStep;
    std::string m_sceneName;
    std::string m_pendingScene;

    std::mutex m_postedMutex;
    std::vector<std::function<void()>> m_posted;
    std::function<void(Engine&)> m_render;
    std::unique_ptr<FrameDrawing> m_drawing;
    // The list the drawing fills, traded with the renderer's previous one each frame: both keep their
    // memory, so that an idle frame allocates nothing.
    DrawList m_drawList;
};

template <class T>
T* Component::FindObjectOfType() const {
    return m_object->engine().FindObjectOfType<T>();
}

}  // namespace sheetlens
