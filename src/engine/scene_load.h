#pragma once

// A scene loading in the background of the frames (Engine::LoadSceneAsync): its objects are built off
// the scene, the work registered with it runs one slice per frame, and the current scene is replaced
// only once all of it is done and the activation is allowed.
//
// The engine owns the staged objects; the caller shares the handle and may drop it at any time, the
// load goes on. A load that cannot start (an unknown name) is done and failed at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/weak.h"

namespace sheetlens {

class Component;
class Engine;
class SceneLoad;
class SceneObject;

// One piece of a load's work. Each call does one slice of it (the engine calls once per frame) and
// returns how much of the piece is done, 0 to 1; 1 ends the piece. It sees the staged objects.
using SceneLoadStep = std::function<float(Engine&, const SceneLoad&)>;

class SceneLoad {
  public:
    const std::string& sceneName() const { return m_name; }
    // The work has ended and the scene replaces the current one at the end of this frame; or the load
    // failed. Never true while the activation is held.
    bool isDone() const { return m_done; }
    bool failed() const { return m_failed; }
    // The share of the load's work done, 0 to 1. Replacing the scene is the last piece, so a held load
    // stops short of 1, and 1 is reached exactly when the load is done. A failed load stays where it was.
    float progress() const { return m_progress; }
    // Held (false): the work still runs, but the scene waits to replace the current one until allowed.
    bool allowSceneActivation = true;

    // The roots of the scene built so far, not yet in the running scene (empty before the build).
    const std::vector<std::unique_ptr<SceneObject>>& stagedRoots() const { return m_roots; }

  private:
    friend class Engine;

    std::string m_name;
    bool m_done = false;
    bool m_failed = false;
    float m_progress = 0;
    std::vector<SceneLoadStep> m_steps;  // after the build
    std::size_t m_step = 0;              // 0: the build, then the steps
    std::vector<std::unique_ptr<SceneObject>> m_roots;
    std::vector<std::unique_ptr<SceneObject>> m_templates;
    std::vector<Weak<Component>> m_wake;  // woken when the scene replaces the current one
};

}  // namespace sheetlens
