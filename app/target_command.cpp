#include "target_command.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include <fmt/format.h>

#include "commands.h"
#include "platform/desktop/codecs/png_jpeg_picture_codec.h"
#include "platform/desktop/tracking/opencv_image_tracker.h"
#include "platform/desktop/tracking/opencv_image_tracking_engine.h"
#include "platform/desktop/tracking/trackability_rating.h"
#include "platform/files.h"

namespace sheetlens {
namespace {

constexpr const char* kUsage = R"(usage: sheetlens target build PICTURE OUT [--name NAME] [--scale WIDTH]
       sheetlens target rate PICTURE
  build  makes an image target from a PNG or JPEG picture and writes its target data file to OUT,
         warning (on standard error) when the picture rates below 40 and will track badly;
         --name  the target's name (default: the picture's file name)
         --scale the target's physical width (default: 1)
  rate   prints how well the picture will track, 0 to 100, with the reasons
)";

// Below this rating a picture is built, but with a warning: it will be found late, lost often, or mistaken
// for another marker.
constexpr int kPoorRating = 40;

int Usage(std::ostream& err, const std::string& problem) {
    err << "sheetlens target: " << problem << "\n\n" << kUsage;
    return kExitUsage;
}

Result<Bytes> ReadFile(const std::string& path) {
    return ReadRegularFile(path, kMaxPictureFileBytes);
}

// The picture at `path` as RGBA8, or the exit code and message of why not.
struct Picture {
    Image image;
    int exitCode = kExitOk;
};

Picture LoadPicture(const std::string& path, std::ostream& err) {
    Result<Bytes> bytes = ReadFile(path);
    if (!bytes) {
        err << "sheetlens target: " << bytes.error() << '\n';
        return {{}, kExitFailure};
    }
    Result<Image> image = PngJpegPictureCodec().Decode(*bytes);
    if (!image) {
        err << "sheetlens target: " << path << ": " << image.error() << '\n';
        return {{}, kExitRejected};
    }
    return {std::move(image).value(), kExitOk};
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> positional;
    ImageTargetParameters parameters;
    bool named = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--name" || arg == "--scale") {
            if (i + 1 >= args.size()) {
                return Usage(err, arg + " needs a value");
            }
            const std::string& value = args[++i];
            if (arg == "--name") {
                parameters.name = value;
                named = true;
                continue;
            }
            float scale = 0.0F;
            auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), scale);
            if (problem != std::errc() || end != value.data() + value.size() || !std::isfinite(scale) ||
                !(scale > 0.0F)) {
                return Usage(err, "--scale needs a positive number, not '" + value + "'");
            }
            parameters.scale = scale;
        } else if (arg.starts_with("--")) {
            return Usage(err, "unknown option '" + arg + "'");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        return Usage(err, "build needs PICTURE and OUT");
    }
    const std::string& picturePath = positional[0];
    const std::string& outPath = positional[1];
    if (!named) {
        parameters.name = std::filesystem::path(picturePath).filename().string();
    }
    Picture picture = LoadPicture(picturePath, err);
    if (picture.exitCode != kExitOk) {
        return picture.exitCode;
    }
    parameters.image = std::move(picture.image);
    if (Result<TrackabilityRating> rating = RateTrackability(parameters.image);
        rating && rating->score < kPoorRating) {
        err << fmt::format("sheetlens target: warning: {} rates {} of 100 and will track badly:\n",
                           picturePath, rating->score);
        for (const std::string& reason : rating->reasons) {
            err << "  " << reason << '\n';
        }
    }

    OpenCvImageTrackingEngine engine;
    Result<ImageTarget> target = engine.CreateImageTarget(parameters);
    if (!target) {
        err << "sheetlens target: " << target.error() << '\n';
        return kExitRejected;
    }
    Result<Bytes> data = OpenCvImageTrackingEngine::EncodeTargetData(*target);
    if (!data) {
        err << "sheetlens target: " << data.error() << '\n';
        return kExitFailure;
    }
    if (Status written = WriteFileAtomically(outPath, *data); !written) {
        err << "sheetlens target: " << written.error() << '\n';
        return kExitFailure;
    }
    out << fmt::format("target \"{}\" (scale {}) written to {} ({} bytes)\n", target->name, target->scale,
                       outPath, data->size());
    return kExitOk;
}

int Rate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2 || args[1].starts_with("--")) {
        return Usage(err, "rate needs exactly one PICTURE");
    }
    Picture picture = LoadPicture(args[1], err);
    if (picture.exitCode != kExitOk) {
        return picture.exitCode;
    }
    Result<TrackabilityRating> rating = RateTrackability(picture.image);
    if (!rating) {
        err << "sheetlens target: " << rating.error() << '\n';
        return kExitRejected;
    }
    out << "score: " << rating->score << '\n';
    for (const std::string& reason : rating->reasons) {
        out << reason << '\n';
    }
    return kExitOk;
}

}  // namespace

int RunTargetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        return Usage(err, "build or rate?");
    }
    if (args.front() == "build") {
        return Build(args, out, err);
    }
    if (args.front() == "rate") {
        return Rate(args, out, err);
    }
    if (args.front() == "--help" || args.front() == "help") {
        out << kUsage;
        return kExitOk;
    }
    return Usage(err, "unknown subcommand '" + args.front() + "'");
}

}  // namespace sheetlens
