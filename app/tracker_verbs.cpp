#include "tracker_verbs.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "camera_feed.h"
#include "platform/desktop/camera/video_capture_camera_source.h"
#include "platform/sim/scripted_tracker.h"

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

void AddCameraVerb(ScriptRunner& runner, std::function<CameraFeed*()> findFeed) {
    runner.AddVerb("camera", [&runner, findFeed](Engine&, const std::string& file) -> Status {
        if (!findFeed) {
            return Error{"the camera source needs the tracking engine"};
        }
        constexpr double kSceneWaitSeconds = 60;
        if (!runner.AdvanceUntil([&findFeed] { return findFeed() != nullptr; }, kSceneWaitSeconds)) {
            return Error{"the running scene has no camera feed"};
        }
        // Weak: a scene change during the video ends the feed with its scene.
        const Weak<CameraFeed> feed = findFeed();
        auto source = VideoCaptureCameraSource::OpenFile(file);
        if (!source) {
            return Error{source.error()};
        }
        feed->SetSource(std::shared_ptr<CameraSource>(std::move(source).value()));
        // An hour of video at most; the feed ends at the file's last frame.
        constexpr double kLongestVideoSeconds = 3600;
        const bool ended = runner.AdvanceUntil([&feed] { return !feed || feed->ended(); }, kLongestVideoSeconds);
        if (!feed) {
            return Error{"the scene changed during the video"};
        }
        feed->SetSource(nullptr);
        return ended ? Status{} : Status{Error{"the video did not end"}};
    });
}

}  // namespace sheetlens
