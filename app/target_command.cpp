/*
 * Turns a picture into an image target data file, or prints how well a picture would track.
 * RunTargetCommand takes the first argument as the subcommand and hands the rest to Build or Rate,
 * which parse their own options. Both make a platform, load the picture with its codec and
 * question its tracking engine, with results going to `out` and problems to `err`. A failing step
 * ends the run with its own exit code, except for the rating inside Build, which can only warn.
 */
#include "target_command.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include <fmt/format.h>

#include "command_line.h"
#include "exit_codes.h"
#include "lint/marker_heat_map.h"
#include "platform/files.h"
#include "platform/make_platform.h"

namespace sheetlens {
namespace {

constexpr std::string_view kUsage = R"(usage: sheetlens target build PICTURE OUT [--name NAME] [--scale WIDTH]
       sheetlens target rate PICTURE [--heatmap OUT.png]
  build  makes an image target from a PNG or JPEG picture and writes its target data file to OUT,
         warning (on standard error) when the picture rates below 40 and will track badly;
         --name  the target's name (default: the picture's file name)
         --scale the target's physical width (default: 1)
  rate   prints how well the picture will track, 0 to 100, with the reasons;
         --heatmap  also writes a PNG of where the picture's features are: green cells hold many,
                    orange few, red none (the tracker cannot see those parts)
)";

// Below this rating a picture is built, but with a warning: it will be found late, lost often, or mistaken
// for another marker.
constexpr int kPoorRating = 40;

Result<Bytes> ReadFile(const std::string& path) {
    return ReadRegularFile(path, kMaxPictureFileBytes);
}

// The codec and the tracking engine that build and rate targets, or the message of why there are none.
Result<Platform> MakeTargetPlatform() {
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Tracking;
    recipe.tracker = TrackerChoice::Camera;
    return MakePlatform(recipe);
}

// The picture at `path` as RGBA8, or the exit code and message of why not.
struct Picture {
    Image image;
    int exitCode = kExitOk;
};

// Writes its own message, so callers only pass the exit code on. A file that cannot be read gives
// kExitFailure, while one that was read but does not decode gives kExitRejected, so a calling
// script can tell a bad path from a bad picture.
Picture LoadPicture(const PictureCodec& codec, const std::string& path, std::ostream& err) {
    Result<Bytes> bytes = ReadFile(path);
    if (!bytes) {
        err << "sheetlens target: " << bytes.error() << '\n';
        return {{}, kExitFailure};
    }
    Result<Image> image = codec.Decode(*bytes);
    if (!image) {
        err << "sheetlens target: " << path << ": " << image.error() << '\n';
        return {{}, kExitRejected};
    }
    return {std::move(image).value(), kExitOk};
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine commandLine(kTargetCommand);
    std::vector<std::string> positional;
    ImageTargetParameters parameters;
    std::optional<std::string> name;
    commandLine.parser().add_option("FILES", positional);
    commandLine.parser().add_option("--name", name);
    // The check turns away zero, negative numbers, infinity and NaN. Without the option the scale
    // keeps the value ImageTargetParameters starts with.
    AddNumberOption<float>(
        commandLine.parser(), "--scale", parameters.scale,
        [](float scale) { return std::isfinite(scale) && scale > 0.0F; },
        "needs a positive number, not '{}'");
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    // PICTURE and OUT arrive in one positional list in the order they were typed, so their number
    // has to be checked before they are indexed below.
    if (positional.size() != 2) {
        return commandLine.Usage(err, "build needs PICTURE and OUT");
    }
    const std::string& picturePath = positional[0];
    const std::string& outPath = positional[1];
    // A --name wins; otherwise the last component of the path is used, so pictures/poster.jpg
    // becomes poster.jpg.
    parameters.name = name.value_or(std::filesystem::path(picturePath).filename().string());
    Result<Platform> platform = MakeTargetPlatform();
    if (!platform) {
        err << "sheetlens target: " << platform.error() << '\n';
        return kExitFailure;
    }
    ImageTrackingEngine& engine = *platform->tracking;
    Picture picture = LoadPicture(*platform->codec, picturePath, err);
    if (picture.exitCode != kExitOk) {
        return picture.exitCode;
    }
    // The image is moved, not copied, so from here on both the rating and the target must read it
    // from `parameters`.
    parameters.image = std::move(picture.image);
    // The rating is advice only: a score of 39 prints the warning, 40 prints nothing, and a rating
    // that fails is passed over in silence. In each case the target is still attempted.
    if (Result<TrackabilityRating> rating = engine.RateTrackability(parameters.image);
        rating && rating->score < kPoorRating) {
        err << fmt::format("sheetlens target: warning: {} rates {} of 100 and will track badly:\n",
                           picturePath, rating->score);
        for (const std::string& reason : rating->reasons) {
            err << "  " << reason << '\n';
        }
    }

    // A refusal here is put down to the picture and returns kExitRejected, whereas a failure to
    // encode or write further down returns kExitFailure.
    Result<ImageTarget> target = engine.CreateImageTarget(parameters);
    if (!target) {
        err << "sheetlens target: " << target.error() << '\n';
        return kExitRejected;
    }
    Result<Bytes> data = engine.EncodeTarget(*target);
    if (!data) {
        err << "sheetlens target: " << data.error() << '\n';
        return kExitFailure;
    }
    // OUT is first touched here, after the data has been encoded in full, so a refused picture
    // leaves an existing file as it was.
    if (Status written = WriteFileAtomically(outPath, *data); !written) {
        err << "sheetlens target: " << written.error() << '\n';
        return kExitFailure;
    }
    // Name and scale are read back from the finished target rather than from the parameters, so
    // the line reports what the target holds.
    out << fmt::format("target \"{}\" (scale {}) written to {} ({} bytes)\n", target->name, target->scale,
                       outPath, data->size());
    return kExitOk;
}

int Rate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine commandLine(kTargetCommand);
    std::vector<std::string> positional;
    std::optional<std::string> heatMapPath;
    commandLine.parser().add_option("PICTURE", positional);
    commandLine.parser().add_option("--heatmap", heatMapPath);
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    if (positional.size() != 1) {
        return commandLine.Usage(err, "rate needs exactly one PICTURE");
    }
    Result<Platform> platform = MakeTargetPlatform();
    if (!platform) {
        err << "sheetlens target: " << platform.error() << '\n';
        return kExitFailure;
    }
    Picture picture = LoadPicture(*platform->codec, positional[0], err);
    if (picture.exitCode != kExitOk) {
        return picture.exitCode;
    }
    // Here the rating is the result itself, so unlike in Build a failure ends the run.
    Result<TrackabilityRating> rating = platform->tracking->RateTrackability(picture.image);
    if (!rating) {
        err << "sheetlens target: " << rating.error() << '\n';
        return kExitRejected;
    }
    // Printed before the heat map is attempted: if that fails, the score and reasons are already
    // on `out` even though the exit code is kExitFailure.
    out << "score: " << rating->score << '\n';
    for (const std::string& reason : rating->reasons) {
        out << reason << '\n';
    }
    if (heatMapPath) {
        Result<MarkerHeatMap> map = DrawMarkerHeatMap(picture.image);
        // A drawing error is carried into `png`, and from there into `written`, so the one check
        // below reports a failure to draw, encode or write.
        Result<Bytes> png = map ? platform->codec->EncodePng(map->image) : Result<Bytes>(Error{map.error()});
        if (Status written = png ? WriteFileAtomically(*heatMapPath, *png) : Status{Error{png.error()}};
            !written) {
            err << "sheetlens target: " << written.error() << '\n';
            return kExitFailure;
        }
        // `map` is known to hold a value at this point, because without one `png` would be an
        // error and the function would have returned.
        out << fmt::format("heat map written to {} ({} features, {} of {} cells without any)\n", *heatMapPath,
                           map->features, map->emptyCells, kHeatMapGrid * kHeatMapGrid);
    }
    return kExitOk;
}

}  // namespace

// The extern declaration in the header is what makes this constant visible to other sources; a
// const at namespace scope would otherwise be local to this one.
const Command kTargetCommand{"target",
                             "Builds an image target from a picture, or rates how well a picture tracks",
                             kUsage, &RunTargetCommand};

int RunTargetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        return CommandLine(kTargetCommand).Usage(err, "build or rate?");
    }
    // Everything after the subcommand, so `build a.png a.out` passes on a.png and a.out. The empty
    // case has returned above, which is what makes front() and begin() + 1 valid.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args.front() == "build") {
        return Build(rest, out, err);
    }
    if (args.front() == "rate") {
        return Rate(rest, out, err);
    }
    // Help that was asked for is a success and goes to `out`, while the mistakes around it go
    // through Usage to `err`.
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        out << kUsage;
        return kExitOk;
    }
    return CommandLine(kTargetCommand).Usage(err, "unknown subcommand '" + args.front() + "'");
}

}  // namespace sheetlens
