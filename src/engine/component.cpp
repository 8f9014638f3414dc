/*
 * Gives components their shortcuts to the scene object and engine, and passes enabling and frame
 * tasks on to the engine. The shortcuts go through m_object, which is still null in a component's
 * constructor, so they are for use from the hooks onwards.
 */
#include "engine/component.h"

#include "engine/engine.h"

namespace sheetlens {

Transform& Component::transform() const {
    return m_object->transform();
}
Engine& Component::engine() const {
    return m_object->engine();
}
Log& Component::log() const {
    return engine().log();
}
Platform& Component::platform() const {
    return engine().platform();
}
const Time& Component::time() const {
    return engine().time();
}
const std::string& Component::name() const {
    return m_object->name();
}

bool Component::isActiveAndEnabled() const {
    return m_enabled && !m_destroyed && m_object->activeInHierarchy();
}

void Component::SetEnabled(bool enabled) {
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    m_object->MarkChanged();
    // During a build or on an inactive object only the flag changes here, and no hook is run.
    if (engine().m_buildDepth == 0 && m_object->activeInHierarchy()) {
        engine().SetEnabledState(*this, enabled);
    }
}

TaskHandle Component::StartTask(FrameTask task) {
    // Only the object's activity counts, so a disabled component can still start tasks.
    if (!m_object->activeInHierarchy()) {
        log().Error("Frame task couldn't be started because the object '{}' is inactive!", name());
        return {};
    }
    return engine().tasks().Start(this, std::move(task));
}

void Component::StopTask(const TaskHandle& handle) {
    engine().tasks().Stop(handle);
}

void Component::StopAllTasks() {
    engine().tasks().StopOwnedBy(this);
}

}  // namespace sheetlens
