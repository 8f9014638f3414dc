/*
 * Stands in for image tracking with results set by script. The engine turns pictures or scripted
 * data into targets with runtime ids, the tracker reports loaded targets whose names are shown,
 * and cloud recognition queues targets made by the engine until they are taken. Targets and shown
 * entries meet by name, while unloading goes by runtime id. Calls that do not fit the script are
 * recorded in the unexpected-call logs.
 */
#include "platform/headless/scripted_tracker.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace sheetlens {

void SimImageTrackingEngine::ScriptTargetData(std::vector<std::uint8_t> data,
                                              ImageTargetParameters parameters) {
    // The whole byte content is the key, so scripting the same bytes again replaces the earlier
    // parameters.
    m_targetData.insert_or_assign(std::move(data), std::move(parameters));
}

Result<Image> SimImageTrackingEngine::DecodeImage(std::span<const std::uint8_t> bytes) {
    return m_codec.Decode(bytes);
}

Result<ImageTarget> SimImageTrackingEngine::CreateImageTarget(const ImageTargetParameters& parameters) {
    if (parameters.image.empty()) {
        return Error{"image target parameters without an image"};
    }
    if (m_refused.contains(parameters.name)) {
        return Error{"image target refused: " + parameters.name};
    }
    ImageTarget target;
    // Taken only after both refusals above, so a refused picture uses up no id: if the first is
    // refused, the next target still gets 1.
    target.runtimeId = m_nextRuntimeId++;
    target.name = parameters.name;
    target.uid = parameters.uid;
    target.metadata = parameters.metadata;
    target.scale = parameters.scale;
    target.images.push_back(std::make_shared<const Image>(parameters.image));
    m_created.push_back(target.name);
    return target;
}

Result<ImageTarget> SimImageTrackingEngine::CreateImageTargetFromData(std::span<const std::uint8_t> data) {
    auto found = m_targetData.find(std::vector<std::uint8_t>(data.begin(), data.end()));
    if (found == m_targetData.end()) {
        m_unexpected.Record("CreateImageTargetFromData of unscripted data (" + std::to_string(data.size()) +
                            " bytes)");
        return Error{"unscripted target data"};
    }
    // Takes the same path as a picture, so refused names and the empty-image check apply to
    // scripted data too, and each call makes a new target with its own id.
    return CreateImageTarget(found->second);
}

void ScriptedTracker::Show(std::string name, const glm::mat4& pose) {
    auto found =
        std::find_if(m_shown.begin(), m_shown.end(), [&name](const Shown& s) { return s.name == name; });
    if (found != m_shown.end()) {
        // Only the pose changes; the checked flag stays, so moving a shown target does not get it
        // noted a second time. Hide followed by Show starts a fresh, unchecked entry.
        found->pose = pose;
        return;
    }
    m_shown.push_back({std::move(name), pose});
}

void ScriptedTracker::Hide(std::string_view name) {
    auto removed = std::erase_if(m_shown, [name](const Shown& s) { return s.name == name; });
    if (removed == 0) {
        m_unexpected.Record("Hide of a target that is not shown: " + std::string(name));
    }
}

std::vector<std::string> ScriptedTracker::LoadedNames() const {
    std::vector<std::string> names;
    for (const auto& target : m_loaded) {
        names.push_back(target.name);
    }
    return names;
}

bool ScriptedTracker::AddTarget(const ImageTarget& target) {
    // Recorded before the refusal check, so refused loads appear in Calls as well.
    m_calls.push_back("Load " + target.name);
    if (m_refusedLoads.contains(target.name)) {
        return false;
    }
    m_loaded.push_back(target);
    return true;
}

bool ScriptedTracker::RemoveTarget(const ImageTarget& target) {
    m_calls.push_back("Unload " + target.name);
    // Several loaded targets may share a name, so the runtime id picks the one to remove.
    auto found = std::find_if(m_loaded.begin(), m_loaded.end(),
                              [&target](const ImageTarget& t) { return t.runtimeId == target.runtimeId; });
    if (found == m_loaded.end()) {
        return false;
    }
    m_loaded.erase(found);
    return true;
}

std::vector<TrackedTarget> ScriptedTracker::DetectTargets() {
    std::vector<TrackedTarget> seen;
    for (auto& shown : m_shown) {
        bool any = false;
        for (const auto& target : m_loaded) {
            if (target.name == shown.name) {
                // No break after a match: two loaded targets with the same name are both reported,
                // with the same pose.
                seen.push_back({target.runtimeId, shown.pose});
                any = true;
            }
        }
        if (!any && !shown.checked) {
            m_unexpected.Record("Show of a target that is not loaded: " + shown.name);
        }
        // Set after the first look whether or not a target matched. A name is therefore noted at
        // most once per Show, and one that matched in frame 1 is not noted if its target is
        // unloaded before frame 2.
        shown.checked = true;
    }
    return seen;
}

bool SimCloudRecognition::Recognise(const ImageTargetParameters& parameters) {
    if (m_seenUids.contains(parameters.uid)) {
        return false;
    }
    auto target = m_engine.CreateImageTarget(parameters);
    if (!target) {
        return false;
    }
    // Remembered only once the engine has made the target, so a refused uid can be tried again. An
    // empty uid counts like any other: a second one is turned down.
    m_seenUids.insert(parameters.uid);
    m_pending.push_back(std::move(target).value());
    return true;
}

std::vector<ImageTarget> SimCloudRecognition::TakeRecognised() {
    // Leaves the queue empty, so each target is handed over once; m_seenUids is kept, which still
    // blocks repeats.
    return std::exchange(m_pending, {});
}

void InstallScriptedTracking(float horizontalFovDegrees, Platform& platform) {
    // The codec must already be in place, as the engine keeps a reference to it. Cloud recognition
    // comes last because it refers to both the engine and the tracker.
    platform.tracking = std::make_unique<SimImageTrackingEngine>(*platform.codec);
    auto scripted = std::make_unique<ScriptedTracker>();
    // Done before the move below, which leaves this pointer null.
    scripted->SetHorizontalFov(horizontalFovDegrees);
    platform.tracker = std::move(scripted);
    platform.cloudRecognition = std::make_unique<SimCloudRecognition>(*platform.tracking, *platform.tracker);
}

}  // namespace sheetlens
