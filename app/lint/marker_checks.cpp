/*
 * Measures marker pictures by showing them to a camera tracker and turns the results into findings
 * and report entries. Each picture is first rated and made into a target; the accepted targets are
 * then loaded together into one tracker. One pass shows every marker in four drawn camera views
 * and counts how often it is recognised. The next shows each picture while its own target is
 * unloaded, so that a hit means a lookalike. Both passes share a rising frame counter, and the
 * second relies on the first leaving all targets loaded.
 */
#include "lint/marker_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "platform/make_platform.h"

namespace sheetlens {
namespace {

// Pictures are shown to the tracker at about a camera frame's size.
constexpr int kFrameSide = 640;

// Averages blocks of whole pixels down to at most kFrameSide on a side.
Image FrameSized(const Image& picture) {
    // Division rounded up, so the longer side never exceeds kFrameSide: 640 gives 1 and the
    // picture is returned as it is, 1000 gives 2 and a side of 500, 1920 gives 3 and a side of
    // 640.
    const int factor = (std::max(picture.width, picture.height) + kFrameSide - 1) / kFrameSide;
    if (factor <= 1) {
        return picture;
    }
    Image frame;
    // Rounded down, so each block lies wholly inside the picture; with factor 2 a width of 1001
    // becomes 500 and the last column is not read.
    frame.width = picture.width / factor;
    frame.height = picture.height / factor;
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            for (int channel = 0; channel < 4; ++channel) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const std::size_t rowStart =
                        (static_cast<std::size_t>(y * factor + dy) * picture.width) * 4;
                    for (int dx = 0; dx < factor; ++dx) {
                        sum +=
                            picture
                                .pixels[rowStart + static_cast<std::size_t>(x * factor + dx) * 4 + channel];
                    }
                }
                frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 4 + channel] =
                    static_cast<std::uint8_t>(sum / (factor * factor));
            }
        }
    }
    return frame;
}

// A camera's view of `picture`: its corners at `corners` (in a kFrameSide x kFrameHeight frame) on a
// plain grey table.
constexpr int kFrameHeight = 480;

Image RenderView(const Image& picture, const std::array<cv::Point2f, 4>& corners) {
    // Wraps the picture's own pixels without copying them. The const_cast is there because the
    // constructor takes a non-const pointer; the pixels are only read.
    const cv::Mat source(picture.height, picture.width, CV_8UC4,
                         const_cast<std::uint8_t*>(picture.pixels.data()));
    cv::Mat frame(kFrameHeight, kFrameSide, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    // Clockwise from the top left. `corners` must come in the same order, or the picture is drawn
    // twisted or mirrored.
    const std::array<cv::Point2f, 4> from = {
        cv::Point2f(0, 0), cv::Point2f(static_cast<float>(picture.width), 0),
        cv::Point2f(static_cast<float>(picture.width), static_cast<float>(picture.height)),
        cv::Point2f(0, static_cast<float>(picture.height))};
    const cv::Mat homography = cv::getPerspectiveTransform(from.data(), corners.data());
    // BORDER_TRANSPARENT leaves frame pixels outside the picture untouched, which is what keeps
    // the grey table around it.
    cv::warpPerspective(source, frame, homography, frame.size(), cv::INTER_AREA, cv::BORDER_TRANSPARENT);
    Image view;
    view.width = frame.cols;
    view.height = frame.rows;
    // One copy of the whole buffer works because a matrix allocated like this has no gaps between
    // its rows.
    view.pixels.assign(frame.data, frame.data + frame.total() * frame.elemSize());
    return view;
}

// The views a visitor's camera gives of a marker: face-on, turned away to either side, tilted back,
// and small and askew as from across a room.
std::vector<Image> CameraViews(const Image& picture) {
    const float aspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);
    // The largest size with the picture's proportions inside `share` of the frame. At 0.8 a square
    // becomes 384 x 384; a picture twice as wide as high would need 768 x 384, so the width limit
    // of 512 makes it 512 x 256.
    const auto fit = [aspect](float share) {
        float h = kFrameHeight * share;
        float w = h * aspect;
        if (w > kFrameSide * share) {
            w = kFrameSide * share;
            h = w / aspect;
        }
        return cv::Point2f(w, h);
    };
    const cv::Point2f centre(kFrameSide / 2.0F, kFrameHeight / 2.0F);
    std::vector<Image> views;
    const auto add = [&](float share, float turn, float tilt, float roll) {
        const cv::Point2f size = fit(share);
        std::array<cv::Point2f, 4> corners{};
        const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            // Foreshortened: the far side of a turned or tilted picture is shorter.
            float x =
                signs[i][0] * size.x / 2 * (1 - 0.15F * std::abs(tilt) * (signs[i][1] < 0 ? 1.0F : 0.0F));
            // For a turn of 1 and a 384 square, the right corners lie 163.2 from the middle line
            // and the left ones 192, so the right edge looks farther away.
            float y =
                signs[i][1] * size.y / 2 * (1 - 0.15F * std::abs(turn) * (signs[i][0] > 0 ? 1.0F : 0.0F));
            // Turning also narrows the whole picture: the same 384 square ends up 249.6 wide.
            // Tilting does the same to its height.
            x *= 1 - 0.35F * std::abs(turn);
            y *= 1 - 0.35F * std::abs(tilt);
            // The roll, in radians, comes last and turns the already foreshortened shape about the
            // frame's centre; 0.35 is about 20 degrees.
            corners[i] = centre + cv::Point2f(x * std::cos(roll) - y * std::sin(roll),
                                              x * std::sin(roll) + y * std::cos(roll));
        }
        views.push_back(RenderView(picture, corners));
    };
    add(0.8F, 0, 0, 0);
    add(0.8F, 1, 0, 0);
    add(0.8F, 0, 1, 0.1F);
    add(0.4F, 0, 0, 0.35F);
    return views;
}

// A picture shared by several rows gets the same finding at each of them, so no affected row goes
// unmarked.
void AddForEachUse(const ContentLink& link, LintSeverity severity, const std::string& reason,
                   LintFindings& findings) {
    for (const LinkUse& use : link.uses) {
        findings.push_back({use.table, use.row, use.column, severity, reason});
    }
}

}  // namespace

// Appends to `findings` and to the report without clearing either. A null `report` is allowed.
// Links that have a picture must have at least one use, since the lookalike finding names the
// first one.
void CheckMarkerPictures(const std::vector<ContentLink>& markerLinks, const MarkerPictures& pictures,
                         const MarkerCheckOptions& options, LintFindings& findings,
                         MarkerCheckReport* report) {
    // `link` and `picture` point into the caller's containers. `report` is an index because the
    // report's vector may move its entries as it grows.
    struct Marker {
        const ContentLink* link;
        const Image* picture;
        std::unique_ptr<HeldTargetListener> target;
        std::size_t report;
    };
    // A score under the threshold is said with the finding that the marker is hardly found, if it is.
    const auto ratingFinding = [&options](const ContentLink& link, const MarkerPictureReport& rated,
                                          LintFindings& found) {
        // A score of -1 means unrated and gives no warning. The threshold itself passes: with 40,
        // a score of 39 is reported and 40 is not.
        if (rated.score >= 0 && rated.score < options.minScore) {
            AddForEachUse(link, LintSeverity::Warning,
                          fmt::format("trackability {} of 100 is under {} ({}); choose a picture with more "
                                      "detail spread all over it",
                                      rated.score, options.minScore, fmt::join(rated.reasons, "; ")),
                          found);
        }
    };
    MarkerCheckReport localReport;
    MarkerCheckReport& out = report != nullptr ? *report : localReport;
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Tracking;
    recipe.tracker = TrackerChoice::Camera;
    // Up to four at once, so that a picture like several others names them all. Recognition stays
    // within the frame: each picture's answer is wanted before the next one is shown.
    recipe.tracking.maxTrackedTargets = 4;
    Result<Platform> platform = MakePlatform(recipe);
    // Null both when the platform could not be made and when its tracker is of a kind that takes
    // no frames; the two cases differ only in the reason given below.
    auto* tracker = platform ? dynamic_cast<FrameTracker*>(platform->tracker.get()) : nullptr;
    if (tracker == nullptr) {
        const std::string why = platform ? "the tracker looks at no frames" : platform.error();
        // Every marker with a picture gets an error, so that a check that could not run is not
        // mistaken for one that passed.
        for (const ContentLink& link : markerLinks) {
            if (!pictures.contains(link.url)) {
                continue;
            }
            AddForEachUse(link, LintSeverity::Error,
                          fmt::format("the marker picture cannot be checked ({})", why), findings);
        }
        return;
    }
    ImageTrackingEngine& engine = *platform->tracking;
    // Declared after `platform`, so the targets are destroyed before the platform whose engine
    // made them.
    std::vector<Marker> markers;
    for (const ContentLink& link : markerLinks) {
        const auto picture = pictures.find(link.url);
        if (picture == pictures.end()) {
            continue;
        }
        // Added before the target is tried, so refused pictures are in the report too, with no
        // views. The reference holds only until the next entry is added.
        MarkerPictureReport& rated = out.pictures.emplace_back();
        rated.url = link.url;
        // A failed rating leaves the score at -1 and is no finding in itself; the target is still
        // tried.
        if (Result<TrackabilityRating> rating = engine.RateTrackability(picture->second)) {
            rated.score = rating->score;
            rated.reasons = rating->reasons;
        }
        ImageTargetParameters parameters;
        parameters.image = picture->second;
        parameters.name = link.url;
        Result<ImageTarget> target = engine.CreateImageTarget(parameters);
        if (!target) {
            // A refused marker never reaches the camera views, where the other markers get their
            // score warning, so it is given here.
            ratingFinding(link, rated, findings);
            AddForEachUse(link, LintSeverity::Error,
                          fmt::format("the tracker refuses the picture ({}), so the marker is never found; "
                                      "choose a picture with more detail",
                                      target.error()),
                          findings);
            continue;
        }
        // The report index can differ from the position in `markers`: if the second of three
        // pictures is refused, the third is markers[1] but report entry 2.
        markers.push_back({&link, &picture->second,
                           std::make_unique<HeldTargetListener>(std::move(target).value()),
                           out.pictures.size() - 1});
    }
    if (markers.empty()) {
        return;
    }

    const auto ignore = [](const ImageTarget*, bool) {};
    for (Marker& marker : markers) {
        tracker->LoadTarget(*marker.target, ignore);
    }
    // Each marker in camera views of itself, among all the catalog's markers: one the tracker finds in
    // fewer than half of them is hardly ever found on the table.
    std::int64_t frameIndex = 0;
    for (Marker& marker : markers) {
        const std::vector<Image> views = CameraViews(*marker.picture);
        std::size_t found = 0;
        for (const Image& view : views) {
            // Reset before each view, so that a find is not owed to tracking carried over from the
            // view before.
            tracker->ResetTracking();
            CameraFrame frame;
            frame.image = view;
            frame.index = frameIndex;
            frame.time = static_cast<double>(frameIndex);
            ++frameIndex;
            tracker->SetFrame(frame);
            for (const TargetObservation& seen : tracker->ProcessFrame()) {
                // Only the marker's own target counts; other markers seen in this view are left to
                // the lookalike pass.
                found += seen.runtimeId == marker.target->Target()->runtimeId ? 1 : 0;
            }
        }
        MarkerPictureReport& rated = out.pictures[marker.report];
        rated.views = static_cast<int>(views.size());
        rated.viewsFound = static_cast<int>(found);
        // Doubling avoids a rounded half. Of four views, one find gives 2 < 4 and an error; two
        // finds give 4 and pass.
        if (found * 2 < views.size()) {
            AddForEachUse(
                *marker.link, LintSeverity::Error,
                fmt::format(
                    "the tracker finds this marker in only {} of {} camera views of it{}, so "
                    "visitors will seldom see its content; choose a picture with more "
                    "irregular detail (no repeated pattern such as a checkerboard)",
                    found, views.size(),
                    rated.score >= 0 ? fmt::format(" (trackability {} of 100)", rated.score) : std::string()),
                findings);
        } else {
            ratingFinding(*marker.link, rated, findings);
        }
    }
    // Pairs are stored smaller index first, so marker 0 seen as 2 and marker 2 seen as 0 make one
    // entry, (0, 2), and one round of findings.
    std::set<std::pair<std::size_t, std::size_t>> alike;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // Each picture is looked for among all the others, never among itself.
        tracker->UnloadTarget(*markers[i].target, ignore);
        tracker->ResetTracking();
        CameraFrame frame;
        // The flat picture fills the frame here, with no table around it and no slant.
        frame.image = FrameSized(*markers[i].picture);
        frame.index = frameIndex;
        frame.time = static_cast<double>(frameIndex);
        ++frameIndex;
        tracker->SetFrame(frame);
        for (const TargetObservation& seen : tracker->ProcessFrame()) {
            for (std::size_t j = 0; j < markers.size(); ++j) {
                if (j != i && markers[j].target->Target()->runtimeId == seen.runtimeId) {
                    alike.emplace(std::min(i, j), std::max(i, j));
                }
            }
        }
        // Loaded again before the next turn; otherwise later pictures would be compared with ever
        // fewer markers and pairs could be missed.
        tracker->LoadTarget(*markers[i].target, ignore);
    }
    // The error goes to the rows of the later marker and names the earlier one's first row. Three
    // markers all alike make the pairs (0, 1), (0, 2) and (1, 2), so the third gets two errors.
    for (const auto& [first, second] : alike) {
        out.alike.emplace_back(markers[first].link->url, markers[second].link->url);
        const LinkUse& earlier = markers[first].link->uses.front();
        AddForEachUse(*markers[second].link, LintSeverity::Error,
                      fmt::format("the camera takes this marker for row {}'s ({}) or that one for this; make "
                                  "one of the two pictures clearly different",
                                  earlier.row, markers[first].link->url),
                      findings);
    }
    // The tracker was handed references to these targets, so they are unloaded before `markers`
    // destroys them on return.
    for (Marker& marker : markers) {
        tracker->UnloadTarget(*marker.target, ignore);
    }
}

}  // namespace sheetlens
