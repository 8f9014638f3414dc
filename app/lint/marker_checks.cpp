/*
 * Judges marker pictures one by one and then against each other. Each available picture is rated
 * for trackability and turned into a tracker target; those the engine accepts are all loaded into
 * one tracker. Every picture is then shown to that tracker as a camera frame while its own target
 * is unloaded, so whatever is seen is a different marker that looks like it. The resulting pairs
 * are gathered in a set and reported after the last frame.
 */
#include "lint/marker_checks.h"

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/desktop/tracking/opencv_image_tracker.h"
#include "platform/desktop/tracking/opencv_image_tracking_engine.h"
#include "platform/desktop/tracking/trackability_rating.h"

namespace sheetlens {
namespace {

// Pictures are shown to the tracker at about a camera frame's size.
constexpr int kFrameSide = 640;

// Averages blocks of whole pixels down to at most kFrameSide on a side.
Image FrameSized(const Image& picture) {
    // Rounds up, so the longer side ends at 640 or less: 1920 gives (1920 + 639) / 640 = 3 and a
    // side of 640, while 1000 gives 2 and a side of 500.
    const int factor = (std::max(picture.width, picture.height) + kFrameSide - 1) / kFrameSide;
    if (factor <= 1) {
        return picture;
    }
    Image frame;
    // The division drops leftover columns and rows: at factor 2, a width of 1001 becomes 500 and
    // the last column is unused. Blocks therefore never read past the picture's edge.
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
                // Each channel is averaged by itself over factor * factor pixels, nine of them at
                // factor 3, so the result stays within 0 to 255.
                frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 4 + channel] =
                    static_cast<std::uint8_t>(sum / (factor * factor));
            }
        }
    }
    return frame;
}

void AddForEachUse(const ContentLink& link, LintSeverity severity, const std::string& reason,
                   LintFindings& findings) {
    for (const LinkUse& use : link.uses) {
        findings.push_back({use.table, use.row, use.column, severity, reason});
    }
}

}  // namespace

void CheckMarkerPictures(const std::vector<ContentLink>& markerLinks, const MarkerPictures& pictures,
                         const MarkerCheckOptions& options, LintFindings& findings) {
    // A marker that the engine accepted. Link and picture point into the caller's arguments, which
    // must stay unchanged during the call; the listener is owned here and keeps its address when
    // the vector moves its elements.
    struct Marker {
        const ContentLink* link;
        const Image* picture;
        std::unique_ptr<HeldTargetListener> target;
    };
    std::vector<Marker> markers;
    OpenCvImageTrackingEngine engine;
    for (const ContentLink& link : markerLinks) {
        const auto picture = pictures.find(link.url);
        // No picture was obtained for this link, so there is nothing to compare and no finding is
        // added here.
        if (picture == pictures.end()) {
            continue;
        }
        // A low score is just a warning and the picture still goes on to the engine, so one link
        // can get this warning and the refusal below. A rating that fails adds nothing by itself.
        if (Result<TrackabilityRating> rating = RateTrackability(picture->second);
            rating && rating->score < options.minScore) {
            AddForEachUse(link, LintSeverity::Warning,
                          fmt::format("trackability {} of 100 is under {} ({}); choose a picture with more "
                                      "detail spread all over it",
                                      rating->score, options.minScore, fmt::join(rating->reasons, "; ")),
                          findings);
        }
        ImageTargetParameters parameters;
        parameters.image = picture->second;
        parameters.name = link.url;
        Result<ImageTarget> target = engine.CreateImageTarget(parameters);
        if (!target) {
            AddForEachUse(link, LintSeverity::Error,
                          fmt::format("the tracker refuses the picture ({}), so the marker is never found; "
                                      "choose a picture with more detail",
                                      target.error()),
                          findings);
            continue;
        }
        markers.push_back(
            {&link, &picture->second, std::make_unique<HeldTargetListener>(std::move(target).value())});
    }
    // Likeness needs a pair; with one marker or none the tracker is not set up at all.
    if (markers.size() < 2) {
        return;
    }

    // Up to four at once, so that a picture like several others names them all.
    OpenCvTrackingSettings settings;
    settings.maxSimultaneousTargets = 4;
    // Within the frame: each picture's answer is wanted before the next one is shown.
    settings.recognitionThread = RecognitionThread::Caller;
    OpenCvImageTracker tracker(settings);
    const auto ignore = [](const ImageTarget*, bool) {};
    for (Marker& marker : markers) {
        tracker.LoadTarget(*marker.target, ignore);
    }
    std::set<std::pair<std::size_t, std::size_t>> alike;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // Each picture is looked for among all the others, never among itself.
        tracker.UnloadTarget(*markers[i].target, ignore);
        // Successive frames here are unrelated pictures, not one camera's movement, so tracking
        // starts afresh for each.
        tracker.ResetTracking();
        CameraFrame frame;
        frame.image = FrameSized(*markers[i].picture);
        // Index and time both rise by one from picture to picture, so no two frames share either.
        frame.index = static_cast<std::int64_t>(i);
        frame.time = static_cast<double>(i);
        tracker.SetFrame(frame);
        for (const TargetObservation& seen : tracker.ProcessFrame()) {
            for (std::size_t j = 0; j < markers.size(); ++j) {
                // Observations carry a runtime id rather than a position in the vector, so the
                // markers are searched for the one that was seen.
                if (j != i && markers[j].target->Target()->runtimeId == seen.runtimeId) {
                    // The smaller index goes first, so marker 2 seen in picture 0 and marker 0
                    // seen in picture 2 both give the pair (0, 2), which the set keeps once.
                    alike.emplace(std::min(i, j), std::max(i, j));
                }
            }
        }
        // Put back before the next picture is shown; otherwise later pictures would not be
        // compared with this one.
        tracker.LoadTarget(*markers[i].target, ignore);
    }
    for (const auto& [first, second] : alike) {
        // The finding goes to the cells of the later marker and names the earlier one by the first
        // row that uses it, so a pair is not reported on both sides. This relies on each link
        // having at least one use.
        const LinkUse& earlier = markers[first].link->uses.front();
        AddForEachUse(*markers[second].link, LintSeverity::Error,
                      fmt::format("the camera takes this marker for row {}'s ({}) or that one for this; make "
                                  "one of the two pictures clearly different",
                                  earlier.row, markers[first].link->url),
                      findings);
    }
    // The tracker gives up the targets while the vector still owns their listeners.
    for (Marker& marker : markers) {
        tracker.UnloadTarget(*marker.target, ignore);
    }
}

}  // namespace sheetlens
