#include "track_command.h"

#include <charconv>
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

#include "commands.h"
#include "platform/desktop/camera/camera_module.h"
#include "platform/desktop/tracking/opencv_image_tracker.h"
#include "platform/desktop/tracking/opencv_image_tracking_engine.h"
#include "platform/files.h"

namespace sheetlens {
namespace {

constexpr const char* kUsage =
    R"(usage: sheetlens track VIDEO|--camera N TARGET... [--fov DEGREES] [--max-targets N] [--frames N]
  Plays a video file (or webcam N) through the tracking engine with the given targets, each a PNG or
  JPEG picture or a target data file, and prints one JSON line per frame:
    {"frame":N,"targets":[{"name":...,"state":"found"|"tracking"|"lost","corners":[[x,y],x4],"pose":[16]}]}
  corners: the picture's outer corners in frame pixels (top-left, top-right, bottom-right, bottom-left);
  pose: the target's pose in camera space, column by column (lost targets have neither).
  --fov          the camera's horizontal field of view in degrees (default 60)
  --max-targets  targets tracked at once, 1 to 4 (default 1)
  --frames       stop after N frames
  A file's frames are each recognised before the next is read, so its output does not depend on the
  machine; a webcam's recognition runs beside tracking, as in the viewer.
)";

int Usage(std::ostream& err, const std::string& problem) {
    err << "sheetlens track: " << problem << "\n\n" << kUsage;
    return kExitUsage;
}

bool ParseInt(const std::string& text, int& value) {
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return problem == std::errc() && end == text.data() + text.size();
}

bool ParseFloat(const std::string& text, float& value) {
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return problem == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// A picture or a target data file (told apart by the data file's magic) into a target; the exit code
// and message of why not otherwise.
struct LoadedFile {
    std::optional<ImageTarget> target;
    int exitCode = kExitOk;
};

LoadedFile LoadTargetFile(OpenCvImageTrackingEngine& engine, const std::string& path, std::ostream& err) {
    Result<Bytes> read = ReadRegularFile(path, kMaxPictureFileBytes);
    if (!read) {
        err << "sheetlens track: " << read.error() << '\n';
        return {std::nullopt, kExitFailure};
    }
    const Bytes& bytes = *read;
    Result<ImageTarget> target = Error{""};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "SLTD", 4) == 0) {
        target = engine.CreateImageTargetFromData(bytes);
    } else {
        Result<Image> picture = engine.DecodeImage(bytes);
        if (!picture) {
            err << "sheetlens track: " << path << ": " << picture.error() << '\n';
            return {std::nullopt, kExitRejected};
        }
        target = engine.CreateImageTarget(
            {std::move(picture).value(), std::filesystem::path(path).filename().string(), "", "", 1.0F});
    }
    if (!target) {
        err << "sheetlens track: " << path << ": " << target.error() << '\n';
        return {std::nullopt, kExitRejected};
    }
    return {std::move(target).value(), kExitOk};
}

nlohmann::json Observed(const TargetObservation& observation, const char* state) {
    nlohmann::json corners = nlohmann::json::array();
    for (const glm::vec2& corner : observation.corners) {
        corners.push_back({corner.x, corner.y});
    }
    nlohmann::json pose = nlohmann::json::array();
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            pose.push_back(observation.pose[column][row]);
        }
    }
    return {{"name", observation.name}, {"state", state}, {"corners", corners}, {"pose", pose}};
}

}  // namespace

int RunTrackCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && (args.front() == "--help" || args.front() == "help")) {
        out << kUsage;
        return kExitOk;
    }
    OpenCvTrackingSettings settings;
    std::vector<std::string> positional;
    std::optional<int> camera;
    int maxFrames = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            positional.push_back(arg);
            continue;
        }
        if (arg != "--camera" && arg != "--fov" && arg != "--max-targets" && arg != "--frames") {
            return Usage(err, "unknown option '" + arg + "'");
        }
        if (i + 1 >= args.size()) {
            return Usage(err, arg + " needs a value");
        }
        const std::string& value = args[++i];
        int number = 0;
        if (arg == "--fov") {
            if (!ParseFloat(value, settings.horizontalFovDegrees) ||
                !(settings.horizontalFovDegrees > 1.0F) || !(settings.horizontalFovDegrees < 179.0F)) {
                return Usage(err, "--fov needs degrees between 1 and 179, not '" + value + "'");
            }
        } else if (!ParseInt(value, number) || number < 0) {
            return Usage(err, arg + " needs a whole number, not '" + value + "'");
        } else if (arg == "--camera") {
            camera = number;
        } else if (arg == "--max-targets") {
            settings.maxSimultaneousTargets = number;
        } else {
            maxFrames = number;
        }
    }
    std::size_t firstTarget = camera ? 0 : 1;
    if (positional.size() <= firstTarget) {
        return Usage(
            err, camera ? "track needs at least one TARGET" : "track needs VIDEO and at least one TARGET");
    }

    OpenCvImageTrackingEngine engine;
    std::vector<std::unique_ptr<HeldTargetListener>> listeners;
    for (std::size_t i = firstTarget; i < positional.size(); ++i) {
        LoadedFile loaded = LoadTargetFile(engine, positional[i], err);
        if (!loaded.target) {
            return loaded.exitCode;
        }
        listeners.push_back(std::make_unique<HeldTargetListener>(std::move(*loaded.target)));
    }

    CameraSettings cameraSettings;
    cameraSettings.kind = camera ? CameraSourceKind::Webcam : CameraSourceKind::File;
    cameraSettings.device = camera.value_or(0);
    cameraSettings.file = camera ? std::string() : positional[0];
    Result<std::unique_ptr<CameraSource>> source = OpenCameraThroughModule(cameraSettings);
    if (!source) {
        err << "sheetlens track: " << source.error() << '\n';
        return kExitFailure;
    }
    settings.recognitionThread = camera ? RecognitionThread::Worker : RecognitionThread::Caller;
    OpenCvImageTracker tracker(settings);
    for (const auto& listener : listeners) {
        bool loaded = false;
        tracker.LoadTarget(*listener, [&loaded](const ImageTarget*, bool success) { loaded = success; });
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
        tracker.SetFrame(*frame);
        const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
        nlohmann::json targets = nlohmann::json::array();
        std::map<int, std::string> now;
        for (const TargetObservation& observation : seen) {
            bool wasTracked = tracked.contains(observation.runtimeId);
            targets.push_back(Observed(observation, wasTracked ? "tracking" : "found"));
            now.emplace(observation.runtimeId, observation.name);
        }
        for (const auto& [id, name] : tracked) {
            if (!now.contains(id)) {
                targets.push_back({{"name", name}, {"state", "lost"}});
            }
        }
        tracked = std::move(now);
        out << nlohmann::json{{"frame", frameNumber}, {"targets", targets}}.dump() << '\n';
    }
    return kExitOk;
}

}  // namespace sheetlens
