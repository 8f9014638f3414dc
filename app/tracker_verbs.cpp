#include "tracker_verbs.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/sim/scripted_tracker.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {

void AddTrackerVerbs(ScriptRunner& runner, ScriptedTracker& tracker) {
    // The names the script has put in view; the tracker itself is only told, never asked.
    auto inView = std::make_shared<std::set<std::string, std::less<>>>();
    runner.AddVerb("tracker", [&runner, &tracker, inView](Engine&, const std::string& argument) -> Status {
        const std::string_view words = argument;
        const auto space = words.find(' ');
        const std::string_view event = words.substr(0, space);
        const auto nameStart = words.find_first_not_of(' ', space);
        const std::string name(nameStart == std::string_view::npos ? std::string_view()
                                                                   : words.substr(nameStart));
        if ((event != "found" && event != "tracking" && event != "lost") || name.empty()) {
            return Error{"expected found, tracking or lost and a target name"};
        }
        const bool shown = inView->contains(name);
        if (event == "found") {
            const auto loaded = tracker.LoadedNames();
            if (std::find(loaded.begin(), loaded.end(), name) == loaded.end()) {
                return Error{"no loaded target is named '" + name + "'"};
            }
            if (shown) {
                return Error{"'" + name + "' is in view already"};
            }
            tracker.Show(name);
            inView->insert(name);
        } else if (!shown) {
            return Error{"'" + name + "' is not in view"};
        } else if (event == "lost") {
            tracker.Hide(name);
            inView->erase(name);
        }
        runner.AdvanceFrames(1);
        return {};
    });
}

void AddCameraVerb(ScriptRunner& runner, CameraService* camera) {
    runner.AddVerb("camera", [&runner, camera](Engine& engine, const std::string& file) -> Status {
        if (camera == nullptr) {
            return Error{"the camera source needs the tracking engine"};
        }
        const auto findTracker = [&engine] {
            return engine.FindObjectOfType<ImageTrackerBehaviour>(IncludeInactive::Yes);
        };
        constexpr double kSceneWaitSeconds = 60;
        if (!runner.AdvanceUntil([&findTracker] { return findTracker() != nullptr; }, kSceneWaitSeconds)) {
            return Error{"the running scene has no camera feed"};
        }
        // Weak: a scene change during the video ends the tracker with its scene.
        const Weak<ImageTrackerBehaviour> tracker = findTracker();
        CameraSettings settings;
        settings.kind = CameraSourceKind::File;
        settings.file = file;
        if (Status opened = camera->Open(settings); !opened) {
            return opened;
        }
        // An hour of video at most; the camera ends at the file's last frame.
        constexpr double kLongestVideoSeconds = 3600;
        const bool ended = runner.AdvanceUntil([&tracker, camera] { return !tracker || camera->Ended(); },
                                               kLongestVideoSeconds);
        camera->Close();
        if (!tracker) {
            return Error{"the scene changed during the video"};
        }
        return ended ? Status{} : Status{Error{"the video did not end"}};
    });
}

}  // namespace sheetlens
