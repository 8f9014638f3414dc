/*
 * Plays a video file or a webcam through the tracking engine and prints one JSON line for each
 * processed frame. RunTrackCommand parses the options into the platform recipe, loads the target
 * arguments with LoadTargetFile, opens the source, gives the targets to the tracker and then loops
 * over the frames. The found, tracking and lost states are worked out here, by comparing the
 * runtime ids seen in a frame with those of the frame before. The recipe has to be complete before
 * the platform is made from it, and the targets loaded before the first frame is processed.
 */
#include "track_command.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command_line.h"
#include "exit_codes.h"
#include "platform/files.h"
#include "platform/make_platform.h"

namespace sheetlens {
namespace {

constexpr std::string_view kUsage =
    R"(usage: sheetlens track VIDEO|--camera N TARGET... [--fov DEGREES] [--max-targets N] [--frames N]
       [--threads N]
  Plays a video file (or webcam N) through the tracking engine with the given targets, each a PNG or
  JPEG picture or a target data file, and prints one JSON line per frame:
    {"frame":N,"fov":DEGREES,"fovSource":"set"|"assumed"|"estimated",
     "targets":[{"name":...,"state":"found"|"tracking"|"lost","corners":[[x,y],x4],"pose":[16]}]}
  corners: the picture's outer corners in frame pixels (top-left, top-right, bottom-right, bottom-left);
  pose: the target's pose in camera space, column by column (lost targets have neither).
  fov: the horizontal field of view the frame's poses were taken with: as --fov set it, or estimated
  from the tilted views of the targets (60 is assumed until enough were seen).
  --fov          the camera's horizontal field of view in degrees, when it is known (default: estimated)
  --max-targets  targets tracked at once, 1 to 4 (default 1)
  --frames       stop after N frames
  --threads      threads OpenCV may use for a frame (default 1: more burn cores for little gain)
  A file's frames are each recognised before the next is read, so its output does not depend on the
  machine; a webcam's recognition runs beside tracking, as in the viewer.
)";

// A picture or a target data file (told apart by the data file's magic) into a target; the exit code
// and message of why not otherwise.
struct LoadedFile {
    // Empty exactly when exitCode is something other than kExitOk.
    std::optional<ImageTarget> target;
    int exitCode = kExitOk;
};

// The file's name plays no part in the choice, so a data file may have any extension. A file that
// cannot be read gives kExitFailure; one that does not decode or that the engine refuses gives
// kExitRejected. The message is already on `err` when this returns without a target.
LoadedFile LoadTargetFile(ImageTrackingEngine& engine, const std::string& path, std::ostream& err) {
    Result<Bytes> read = ReadRegularFile(path, kMaxPictureFileBytes);
    if (!read) {
        err << "sheetlens track: " << read.error() << '\n';
        return {std::nullopt, kExitFailure};
    }
    const Bytes& bytes = *read;
    // Only a placeholder: each branch below either assigns a real result or returns.
    Result<ImageTarget> target = Error{""};
    // The size is tested first because memcmp reads four bytes. A file shorter than that goes to
    // the picture decoder instead.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "SLTD", 4) == 0) {
        target = engine.CreateImageTargetFromData(bytes);
    } else {
        Result<Image> picture = engine.DecodeImage(bytes);
        if (!picture) {
            err << "sheetlens track: " << path << ": " << picture.error() << '\n';
            return {std::nullopt, kExitRejected};
        }
        // A plain picture carries no target name, so its file name stands in: shots/poster.jpg
        // becomes the target poster.jpg.
        target = engine.CreateImageTarget(
            {std::move(picture).value(), std::filesystem::path(path).filename().string(), "", "", 1.0F});
    }
    if (!target) {
        err << "sheetlens track: " << path << ": " << target.error() << '\n';
        return {std::nullopt, kExitRejected};
    }
    return {std::move(target).value(), kExitOk};
}

// Builds the entry for a target in view. Lost targets have no observation to draw on, so
// RunTrackCommand writes their shorter entry itself.
nlohmann::json Observed(const TargetObservation& observation, const char* state) {
    nlohmann::json corners = nlohmann::json::array();
    for (const glm::vec2& corner : observation.corners) {
        // Two numbers in braces become the array [x, y]; nlohmann would make an object only of
        // pairs that start with a string.
        corners.push_back({corner.x, corner.y});
    }
    nlohmann::json pose = nlohmann::json::array();
    // The column is the outer loop, so the entry at column 3, row 0 lands at index 3 * 4 + 0 = 12
    // of the flat array.
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            pose.push_back(observation.pose[column][row]);
        }
    }
    return {{"name", observation.name}, {"state", state}, {"corners", corners}, {"pose", pose}};
}

const char* LensStateName(LensState state) {
    switch (state) {
        case LensState::Set:
            return "set";
        case LensState::Assumed:
            return "assumed";
        case LensState::Estimated:
            return "estimated";
    }
    // Reached only by a value that matches none of the cases; without it such a value would run
    // off the end of the function.
    return "assumed";
}

}  // namespace

const Command kTrackCommand{"track",
                            "Plays a video or a webcam through the tracking engine, one JSON line a frame",
                            kUsage, &RunTrackCommand};

int RunTrackCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Tracking;
    recipe.tracker = TrackerChoice::Camera;
    std::vector<std::string> positional;
    std::optional<int> camera;
    // Negative means no limit. The option accepts only 0 and up, so that meaning cannot be typed
    // in; --frames 0 still loads the targets and opens the source, but processes no frame.
    int maxFrames = -1;
    CommandLine commandLine(kTrackCommand);
    commandLine.parser().add_option("FILES", positional);
    // Both ends are excluded, so 1 and 179 themselves are refused, and NaN fails the comparisons
    // too.
    AddNumberOption<float>(
        commandLine.parser(), "--fov", recipe.tracking.fieldOfView,
        [](float degrees) { return degrees > 1.0F && degrees < 179.0F; },
        "needs degrees between 1 and 179, not '{}'");
    const auto whole = [](int number) { return number >= 0; };
    constexpr const char* kWholeRule = "needs a whole number, not '{}'";
    AddNumberOption<int>(commandLine.parser(), "--camera", camera, whole, kWholeRule);
    AddNumberOption<int>(commandLine.parser(), "--max-targets", recipe.tracking.maxTrackedTargets, whole,
                         kWholeRule);
    AddNumberOption<int>(commandLine.parser(), "--frames", maxFrames, whole, kWholeRule);
    // Assigned before parsing, so it holds unless --threads replaces it.
    recipe.tracking.frameThreads = 1;
    AddNumberOption<int>(
        commandLine.parser(), "--threads", recipe.tracking.frameThreads, [](int count) { return count >= 1; },
        "needs a whole number of threads, at least 1, not '{}'");
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    // Whether --fov was given is passed on separately from its value, so an explicit 60 counts as
    // set although 60 is also the angle the usage text gives as assumed.
    recipe.tracking.fieldOfViewSet = commandLine.parser().count("--fov") > 0;
    // With --camera every positional is a target; without it the first is the video and targets
    // start at index 1. `track clip.mp4` alone therefore has size 1, which is not more than 1, and
    // gets the usage.
    std::size_t firstTarget = camera ? 0 : 1;
    if (positional.size() <= firstTarget) {
        return commandLine.Usage(
            err, camera ? "track needs at least one TARGET" : "track needs VIDEO and at least one TARGET");
    }

    // Before the platform, so that its tracker goes first: it keeps pointers to the listeners it loaded.
    std::vector<std::unique_ptr<HeldTargetListener>> listeners;
    recipe.tracking.liveRecognition = camera.has_value();
    Result<Platform> platform = MakePlatform(recipe);
    // Null either because the platform could not be made or because its tracker is not a
    // FrameTracker; the message below tells the two apart.
    auto* tracker = platform ? dynamic_cast<FrameTracker*>(platform->tracker.get()) : nullptr;
    if (tracker == nullptr) {
        err << "sheetlens track: "
            << (platform ? std::string("this platform's tracker does not look at frames") : platform.error())
            << '\n';
        return kExitFailure;
    }
    // All targets are read before the source is opened, so a bad target ends the run before a
    // webcam is started.
    for (std::size_t i = firstTarget; i < positional.size(); ++i) {
        LoadedFile loaded = LoadTargetFile(*platform->tracking, positional[i], err);
        if (!loaded.target) {
            return loaded.exitCode;
        }
        listeners.push_back(std::make_unique<HeldTargetListener>(std::move(*loaded.target)));
    }

    CameraSettings cameraSettings;
    cameraSettings.kind = camera ? CameraSourceKind::Webcam : CameraSourceKind::File;
    cameraSettings.device = camera.value_or(0);
    cameraSettings.file = camera ? std::string() : positional[0];
    Result<std::unique_ptr<CameraSource>> source = OpenCameraSource(cameraSettings);
    if (!source) {
        err << "sheetlens track: " << source.error() << '\n';
        return kExitFailure;
    }
    for (const auto& listener : listeners) {
        bool loaded = false;
        // This relies on LoadTarget calling back before it returns: `loaded` is read straight
        // afterwards and is gone after this pass of the loop.
        tracker->LoadTarget(*listener, [&loaded](const ImageTarget*, bool success) { loaded = success; });
        if (!loaded) {
            err << "sheetlens track: the tracker refused target " << listener->Target()->name << '\n';
            return kExitRejected;
        }
    }

    // Runtime id -> name, of the targets tracked in the previous frame.
    std::map<int, std::string> tracked;
    for (std::int64_t frameNumber = 0; maxFrames < 0 || frameNumber < maxFrames; ++frameNumber) {
        Result<CameraFrame> frame = (*source)->NextFrame();
        if (!frame) {
            // The end of a file is the normal end; a webcam that stops is a failure.
            if (camera) {
                err << "sheetlens track: " << frame.error() << '\n';
                return kExitFailure;
            }
            break;
        }
        // The frame has to be set first, since ProcessFrame takes no argument and works on what
        // the tracker was given.
        tracker->SetFrame(*frame);
        const std::vector<TargetObservation>& seen = tracker->ProcessFrame();
        nlohmann::json targets = nlohmann::json::array();
        std::map<int, std::string> now;
        for (const TargetObservation& observation : seen) {
            // With id 7 tracked in the previous frame and ids 7 and 9 seen now, 7 is tracking and
            // 9 is found. If the next frame shows only 9, then 7 is lost and 9 is tracking.
            bool wasTracked = tracked.contains(observation.runtimeId);
            targets.push_back(Observed(observation, wasTracked ? "tracking" : "found"));
            now.emplace(observation.runtimeId, observation.name);
        }
        // A target is reported lost only once, in the first frame without it, because `now`
        // replaces `tracked` below. The name comes from the map, as there is no observation left
        // to supply it.
        for (const auto& [id, name] : tracked) {
            if (!now.contains(id)) {
                targets.push_back({{"name", name}, {"state", "lost"}});
            }
        }
        tracked = std::move(now);
        // Asked after ProcessFrame, so the line carries the lens as it stands once this frame has
        // been dealt with.
        const LensInUse lens = tracker->Lens();
        // The angle is rounded to two decimals: 61.237 times 100 is 6123.7, which rounds to 6124
        // and prints as 61.24. dump() without an indent keeps the whole object on one line.
        out << nlohmann::json{{"frame", frameNumber},
                              {"fov",
                               std::round(static_cast<double>(lens.horizontalFovDegrees) * 100.0) / 100.0},
                              {"fovSource", LensStateName(lens.state)},
                              {"targets", targets}}
                   .dump()
            << '\n';
    }
    return kExitOk;
}

}  // namespace sheetlens
