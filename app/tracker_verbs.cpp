#include "tracker_verbs.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/headless/scripted_tracker.h"
#include "platform/make_platform.h"
#include "platform/text.h"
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
            // Targets load while the catalog is being fetched: wait for this one like wait-active does.
            const bool loaded = runner.AdvanceUntil(
                [&] {
                    const auto names = tracker.LoadedNames();
                    return std::find(names.begin(), names.end(), name) != names.end();
                },
                kWaitLimitSeconds);
            if (!loaded) {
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

namespace {

// A video file that a `camera FILE N` step can stop and a later step with the same file resume: while
// paused it shows its last frame again, as a still camera would.
class PausableSource final : public CameraSource {
  public:
    explicit PausableSource(std::unique_ptr<CameraSource> source) : m_source(std::move(source)) {}
    Result<CameraFrame> NextFrame() override {
        if (m_paused && m_last) {
            ++m_last->index;
            m_last->time += 1.0 / 30.0;
            return *m_last;
        }
        Result<CameraFrame> frame = m_source->NextFrame();
        if (frame) {
            m_last = *frame;
        }
        return frame;
    }
    bool paused() const { return m_paused; }
    void SetPaused(bool paused) { m_paused = paused; }

  private:
    std::unique_ptr<CameraSource> m_source;
    std::optional<CameraFrame> m_last;
    bool m_paused = false;
};

// What the camera service owns while a pausable file plays; the verb keeps the file itself.
class SharedSource final : public CameraSource {
  public:
    explicit SharedSource(std::shared_ptr<PausableSource> source) : m_source(std::move(source)) {}
    Result<CameraFrame> NextFrame() override { return m_source->NextFrame(); }

  private:
    std::shared_ptr<PausableSource> m_source;
};

}  // namespace

void AddCameraVerb(ScriptRunner& runner, CameraService* camera) {
    // Files stopped by `camera FILE N`, so that a later step with the same file continues there.
    auto stopped = std::make_shared<std::map<std::string, std::shared_ptr<PausableSource>, std::less<>>>();
    runner.AddVerb("camera",
                   [&runner, camera, stopped](Engine& engine, const std::string& argument) -> Status {
                       if (camera == nullptr) {
                           return Error{"the camera source needs the tracking engine"};
                       }
                       const auto findTracker = [&engine] {
                           return engine.FindObjectOfType<ImageTrackerBehaviour>(IncludeInactive::Yes);
                       };
                       constexpr double kSceneWaitSeconds = 60;
                       if (!runner.AdvanceUntil([&findTracker] { return findTracker() != nullptr; },
                                                kSceneWaitSeconds)) {
                           return Error{"the running scene has no camera feed"};
                       }
                       // Weak: a scene change during the video ends the tracker with its scene.
                       const Weak<ImageTrackerBehaviour> tracker = findTracker();
                       // FILE, or FILE N: the last word is the frame count when it is a whole number.
                       std::string file = argument;
                       long frames = -1;
                       if (const auto space = argument.find_last_of(' '); space != std::string::npos) {
                           const std::string count = argument.substr(space + 1);
                           if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos) {
                               const std::optional<long> parsed = ParseInteger<long>(count);
                               if (!parsed) {
                                   return Error{"the frame count " + count + " is too large"};
                               }
                               frames = *parsed;
                               file = argument.substr(0, argument.find_last_not_of(' ', space) + 1);
                           }
                       }
                       CameraSettings settings;
                       settings.kind = CameraSourceKind::File;
                       settings.file = file;
                       std::shared_ptr<PausableSource> resumed;
                       if (auto found = stopped->find(file); found != stopped->end()) {
                           resumed = found->second;
                           stopped->erase(found);
                       }
                       if (frames >= 0) {
                           if (resumed == nullptr) {
                               auto opened = OpenCameraSource(settings);
                               if (!opened) {
                                   return Error{opened.error()};
                               }
                               resumed = std::make_shared<PausableSource>(std::move(opened).value());
                           }
                           resumed->SetPaused(false);
                           camera->Use(std::make_unique<SharedSource>(resumed));
                           runner.AdvanceFrames(frames);
                           if (!tracker) {
                               return Error{"the scene changed during the video"};
                           }
                           if (camera->Ended()) {
                               camera->Close();  // the camera stays dark until the next camera step
                           } else {
                               resumed->SetPaused(true);
                               stopped->emplace(file, resumed);
                           }
                           return {};
                       }
                       if (resumed != nullptr) {
                           resumed->SetPaused(false);
                           camera->Use(std::make_unique<SharedSource>(resumed));
                       } else if (Status opened = camera->Open(settings); !opened) {
                           return opened;
                       }
                       // An hour of video at most; the camera ends at the file's last frame and stays dark.
                       constexpr double kLongestVideoSeconds = 3600;
                       const bool ended = runner.AdvanceUntil(
                           [&tracker, camera] { return !tracker || camera->Ended(); }, kLongestVideoSeconds);
                       camera->Close();
                       if (!tracker) {
                           return Error{"the scene changed during the video"};
                       }
                       return ended ? Status{} : Status{Error{"the video did not end"}};
                   });
}

}  // namespace sheetlens
