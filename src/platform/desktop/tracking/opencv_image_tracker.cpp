/*
 * Follows flat picture targets through camera frames and reports their corners and poses. SetFrame
 * or SetGrayFrame stores a grey copy of the picture; the first ProcessFrame after it runs the
 * pipeline, and further calls return the same observations. Existing tracks move on by optical
 * flow and a lock onto the picture, recognition finds missing targets through the descriptor
 * index, and Observe turns the remaining tracks into poses. Tracks point into the loaded list and
 * rely on the previous frame's pyramid, so failures and changes of frame size clear tracks and
 * pyramid together.
 */
#include "platform/desktop/tracking/opencv_image_tracker.h"

// Sections: constants, the tracker's pipeline (its targets and frame, tracking, recognition,
// observations and poses), the tracker's interface.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>

#include <fmt/format.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/desktop/tracking/descriptor_index.h"
#include "platform/desktop/tracking/homography_geometry.h"
#include "platform/desktop/tracking/point_lock.h"
#include "platform/desktop/tracking/pose_from_corners.h"
#include "platform/desktop/tracking/target_features.h"

namespace sheetlens {
namespace {

// ---- constants ----

constexpr int kMaxTargets = 4;
// Frame levels of a recognition's lock above full resolution: each doubles the error it can correct.
constexpr int kCoarsestLockLevel = 2;
// The pyramid and the flow search share both values, because the padding built around each pyramid
// level has to cover the search window.
constexpr int kFlowWindow = 15;
constexpr int kFlowLevels = 3;
// Recognition: matches a target needs before it is verified, and inliers of that verification.
constexpr int kMinVotes = 8;
constexpr int kMinRecognitionInliers = 8;
// Bits out of 256. With the ratio below, a match at 30 against a rival at 40 passes, and one at 36
// does not.
constexpr int kMatchMaxDistance = 64;
constexpr float kMatchRatio = 0.8F;
// RANSAC's inlier tolerance in frame pixels. It can be wider than the 3 pixels used in Follow, as
// Verify refines the result with locks.
constexpr double kRecognitionReprojection = 5.0;
// Candidates verified per recognition pass beyond those that can still be taken.
constexpr int kExtraCandidates = 2;

}  // namespace

// ---- the tracker's pipeline ----

struct LoadedTarget {
    int runtimeId = 0;
    std::string name;
    float scale = 1.0F;
    std::shared_ptr<const OpenCvTargetModel> model;
};

struct Track {
    int runtimeId = 0;
    // Points into the pipeline's loaded list without owning the target, so a target's track has to
    // go before the target does.
    const LoadedTarget* loaded = nullptr;
    // Working picture to frame, as locked in the latest frame (unfiltered).
    cv::Matx33d homography;
    // Smooths the corners that are reported, while the homography stays raw, so the filter's lag
    // does not feed into the next frame's flow.
    OneEuroFilter filter;
    int inliers = 0;
    // True just for the frame in which recognition found the target; Process clears it at the
    // start of the next one.
    bool recognised = false;
    // Set when following failed in this frame; recognition then gets one chance to find it again.
    bool degraded = false;
};

struct OpenCvImageTracker::Pipeline {
    OpenCvTrackingSettings settings;
    // Stable addresses: tracks point at their loaded target.
    std::vector<std::unique_ptr<LoadedTarget>> loaded;
    // Keyed by runtime id, so a match leads back to its target through Find.
    DescriptorIndex index;
    cv::Ptr<cv::ORB> orb;

    // Empty when the latest picture was unusable; ProcessFrame then drops all tracks.
    cv::Mat frame;
    double time = 0.0;
    // Starts true, so that ProcessFrame before the first picture returns the empty list without
    // running anything.
    bool processed = true;
    std::vector<cv::Mat> pyramid;
    std::vector<cv::Mat> previousPyramid;
    // Halved copies of the frame for coarse locks; made on demand.
    std::vector<cv::Mat> halved;

    std::vector<Track> tracks;
    std::vector<TargetObservation> observations;
    int framesSinceRecognition = 0;
    // 0 means that no origin has been chosen yet.
    int originId = 0;
    // Keeps its last value while the origin target is out of view.
    glm::mat4 cameraPose{1.0F};

    const LoadedTarget* Find(int runtimeId) const {
        for (const auto& target : loaded) {
            if (target->runtimeId == runtimeId) {
                return target.get();
            }
        }
        return nullptr;
    }

    void BuildPyramid() {
        // Process asks for the pyramid before following and again after recognition; the check
        // makes the second call free when the first one built it.
        if (pyramid.empty()) {
            // The last argument stores the image derivatives too, which the flow needs from the
            // previous frame's pyramid.
            cv::buildOpticalFlowPyramid(frame, pyramid, cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                                        true);
        }
    }

    // ---- tracking ----

    // Follows a track into the current frame: flow from the previous frame, then a lock onto the picture.
    bool Follow(Track& track) {
        const TargetFeatures& features = track.loaded->model->Features();
        int levelIndex = LevelFor(features, track.homography);
        const TrackingLevel& level = features.levels[static_cast<std::size_t>(levelIndex)];
        std::vector<cv::Point2f> targetPoints;
        std::vector<cv::Point2f> previousPoints;
        // Corners are taken in stored order until enough of them fall inside the frame. Skipping
        // those outside lets a partly visible target still be followed.
        for (const cv::Point2f& corner : level.corners) {
            if (static_cast<int>(targetPoints.size()) >= kTrackPoints) {
                break;
            }
            cv::Point2f point = Map(track.homography, corner);
            if (point.x >= 0.0F && point.y >= 0.0F && point.x < static_cast<float>(frame.cols) &&
                point.y < static_cast<float>(frame.rows)) {
                targetPoints.push_back(corner);
                previousPoints.push_back(point);
            }
        }
        if (static_cast<int>(targetPoints.size()) < kMinTrackInliers) {
            return false;
        }
        // The flow call reads this array as its starting guess (OPTFLOW_USE_INITIAL_FLOW), so it
        // begins as a copy of the old positions.
        std::vector<cv::Point2f> points = previousPoints;
        std::vector<std::uint8_t> status;
        std::vector<float> errors;
        cv::calcOpticalFlowPyrLK(previousPyramid, pyramid, previousPoints, points, status, errors,
                                 cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03),
                                 cv::OPTFLOW_USE_INITIAL_FLOW);
        std::vector<cv::Point2f> flowTarget;
        std::vector<cv::Point2f> flowFrame;
        // Both lists grow together, so equal indices remain a pair of target corner and frame
        // point.
        for (std::size_t i = 0; i < status.size(); ++i) {
            if (status[i] != 0) {
                flowTarget.push_back(targetPoints[i]);
                flowFrame.push_back(points[i]);
            }
        }
        if (static_cast<int>(flowTarget.size()) < kMinTrackInliers) {
            return false;
        }
        // The fit runs from target corners to the new points, not from old frame points to new
        // ones, so it gives the whole target-to-frame mapping without chaining it to the old
        // homography.
        cv::Mat flowHomography =
            cv::findHomography(flowTarget, flowFrame, cv::RANSAC, 3.0, cv::noArray(), 500, 0.995);
        if (flowHomography.empty()) {
            return false;
        }
        // The flow result is just the starting point; the locked fit replaces it, so small flow
        // errors are not simply carried from frame to frame.
        std::optional<LockedFit> locked = LockTarget(frame, features, cv::Matx33d(flowHomography));
        if (!locked || !Plausible(locked->homography, features, frame.size())) {
            return false;
        }
        // Written after the last check, so a failed attempt leaves the track's earlier homography
        // as it was.
        track.homography = locked->homography;
        track.inliers = locked->inliers;
        return true;
    }

    // ---- recognition ----

    cv::Mat RecognitionMask() const {
        // White is where ORB may look for keypoints. Targets being followed are painted black, so
        // that the limited number of features goes to the rest of the picture.
        cv::Mat mask(frame.size(), CV_8UC1, cv::Scalar(255));
        for (const Track& track : tracks) {
            // A degraded target stays visible in the mask, since recognition has to find it again.
            if (track.degraded) {
                continue;
            }
            std::array<glm::vec2, 4> corners =
                SourceCorners(track.homography, track.loaded->model->Features());
            std::vector<cv::Point> polygon;
            for (const glm::vec2& corner : corners) {
                // Corners of a marker seen up close may lie far off the frame; keep them in int range.
                polygon.emplace_back(static_cast<int>(std::lround(std::clamp(corner.x, -1e5F, 1e5F))),
                                     static_cast<int>(std::lround(std::clamp(corner.y, -1e5F, 1e5F))));
            }
            cv::fillConvexPoly(mask, polygon, cv::Scalar(0));
        }
        return mask;
    }

    // Verifies that the matched target is in the frame: a RANSAC homography on the matches, then the
    // picture locked onto the frame.
    std::optional<LockedFit> Verify(const LoadedTarget& target, const std::vector<DescriptorMatch>& matches,
                                    const std::vector<cv::KeyPoint>& keypoints) {
        const TargetFeatures& features = target.model->Features();
        std::vector<cv::Point2f> targetPoints;
        std::vector<cv::Point2f> framePoints;
        for (const DescriptorMatch& match : matches) {
            // The match's keypoint is a row of the target's features and its query a row of the
            // frame's; equal positions in the two lists form a pair.
            targetPoints.push_back(features.keypoints[static_cast<std::size_t>(match.keypoint)].pt);
            framePoints.push_back(keypoints[static_cast<std::size_t>(match.query)].pt);
        }
        cv::Mat mask;
        cv::Mat found = cv::findHomography(targetPoints, framePoints, cv::RANSAC, kRecognitionReprojection,
                                           mask, 2000, 0.995);
        // The mask marks the matches that agree with the homography: 12 matches of which 7 agree
        // are refused.
        if (found.empty() || cv::countNonZero(mask) < kMinRecognitionInliers) {
            return std::nullopt;
        }
        cv::Matx33d homography(found);
        if (!Plausible(homography, features, frame.size())) {
            return std::nullopt;
        }
        // Coarse to fine: a lock on a halved frame catches twice the error, and each level's fit starts
        // the next one close enough. Full resolution gets a second round, which more corners pass.
        std::optional<LockedFit> locked;
        // The loop counts 2, 1, 0, -1, which the next line turns into levels 2, 1, 0, 0: quarter
        // size, half size, then full size twice.
        for (int frameLevel = kCoarsestLockLevel; frameLevel >= -1; --frameLevel) {
            int level = std::max(frameLevel, 0);
            const cv::Mat& image = FrameLevel(level);
            cv::Matx33d toLevel = ToFrameLevel(level);
            // The homography is kept in full-frame pixels throughout: it is scaled to the level
            // for the lock, and the result is scaled back below.
            std::optional<LockedFit> next = LockTarget(image, features, toLevel * homography);
            if (!next) {
                // A failed coarse lock is passed over and the next finer level starts from the
                // same homography. At full size a failure ends the loop; if it is the second round
                // that fails, the first round's fit is still returned.
                if (level == 0) {
                    break;
                }
                continue;
            }
            cv::Matx33d refined = toLevel.inv() * next->homography;
            if (!Plausible(refined, features, frame.size())) {
                break;
            }
            homography = refined;
            // Coarse fits merely improve the start. Without a fit at full size the target counts
            // as not found.
            if (level == 0) {
                locked = LockedFit{refined, next->tried, next->inliers};
            }
        }
        return locked;
    }

    // The frame halved `level` times (0: the frame itself), made on first use in a frame.
    const cv::Mat& FrameLevel(int level) {
        if (level == 0) {
            return frame;
        }
        // halved[0] is half size and halved[1] quarter size, so asking for level 2 first makes
        // both. A returned reference lasts until a call adds another level or the next frame
        // clears the list.
        while (static_cast<int>(halved.size()) < level) {
            cv::Mat smaller;
            cv::pyrDown(halved.empty() ? frame : halved.back(), smaller);
            halved.push_back(smaller);
        }
        return halved[static_cast<std::size_t>(level - 1)];
    }

    // Looks for loaded targets that are not tracked (and for degraded tracks), taking as many as the
    // setting still allows.
    void Recognise() {
        int following = 0;
        for (const Track& track : tracks) {
            following += track.degraded ? 0 : 1;
        }
        int maxTargets = std::clamp(settings.maxSimultaneousTargets, 1, kMaxTargets);
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        // An empty mask means the whole frame, which saves painting one when nothing is being
        // followed.
        orb->detectAndCompute(frame, following > 0 ? RecognitionMask() : cv::Mat(), keypoints, descriptors);
        std::vector<DescriptorMatch> matches = index.Match(descriptors, kMatchMaxDistance, kMatchRatio);

        // Votes per target, best first; ties by runtime id so that results do not depend on load order.
        std::vector<std::pair<int, int>> votes;
        // Sorting by target puts each target's matches side by side, so the loop below counts
        // votes as run lengths.
        std::sort(matches.begin(), matches.end(),
                  [](const DescriptorMatch& a, const DescriptorMatch& b) { return a.target < b.target; });
        for (std::size_t i = 0; i < matches.size();) {
            std::size_t end = i;
            while (end < matches.size() && matches[end].target == matches[i].target) {
                ++end;
            }
            if (static_cast<int>(end - i) >= kMinVotes) {
                votes.emplace_back(matches[i].target, static_cast<int>(end - i));
            }
            i = end;
        }
        std::sort(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });

        // Bounds the cost of candidates that fail: with room for two targets and one followed, at
        // most 2 - 1 + 2 = 3 are verified.
        int verifications = maxTargets - following + kExtraCandidates;
        for (const auto& [runtimeId, count] : votes) {
            if (following >= maxTargets || verifications <= 0) {
                break;
            }
            // Searched anew for each candidate, since adding a track below may move the others in
            // memory.
            auto existing = std::find_if(tracks.begin(), tracks.end(), [id = runtimeId](const Track& track) {
                return track.runtimeId == id;
            });
            // A second copy of a followed picture can still collect votes, but a target has one
            // track at most.
            if (existing != tracks.end() && !existing->degraded) {
                continue;
            }
            const LoadedTarget* target = Find(runtimeId);
            if (target == nullptr) {
                continue;
            }
            // Counted whether or not the verification succeeds.
            --verifications;
            std::vector<DescriptorMatch> own;
            std::copy_if(matches.begin(), matches.end(), std::back_inserter(own),
                         [id = runtimeId](const DescriptorMatch& match) { return match.target == id; });
            std::optional<LockedFit> locked = Verify(*target, own, keypoints);
            if (!locked) {
                continue;
            }
            if (existing != tracks.end()) {
                // Found again while following failed: the listeners see it tracked throughout, but the
                // filter starts afresh, since the marker may have jumped.
                existing->degraded = false;
                existing->filter.Reset();
                existing->homography = locked->homography;
                existing->inliers = locked->inliers;
                existing->recognised = true;
            } else {
                Track track;
                track.runtimeId = runtimeId;
                track.loaded = target;
                track.homography = locked->homography;
                track.filter = OneEuroFilter(settings.filter);
                track.inliers = locked->inliers;
                track.recognised = true;
                tracks.push_back(std::move(track));
            }
            // Applies to both branches, because a degraded track was left out of the count at the
            // start.
            ++following;
        }
    }

    // ---- observations and poses ----

    void Observe() {
        observations.clear();
        CameraIntrinsics camera =
            CameraIntrinsics::FromHorizontalFov(frame.cols, frame.rows, settings.horizontalFovDegrees);
        std::vector<glm::mat4> poses;
        for (auto track = tracks.begin(); track != tracks.end();) {
            const TargetFeatures& features = track->loaded->model->Features();
            std::array<glm::vec2, 4> corners = SourceCorners(track->homography, features);
            std::array<float, 8> values{};
            for (std::size_t i = 0; i < 4; ++i) {
                values[2 * i] = corners[i].x;
                values[2 * i + 1] = corners[i].y;
            }
            // The filter takes the four corners as x0, y0, x1, y1 and so on, and replaces them in
            // place with smoothed values for the frame's time.
            track->filter.Filter(values, time);
            for (std::size_t i = 0; i < 4; ++i) {
                corners[i] = glm::vec2(values[2 * i], values[2 * i + 1]);
            }
            std::optional<glm::mat4> pose = PoseFromCorners(
                corners, TargetExtent::Of(features.sourceWidth, features.sourceHeight, track->loaded->scale),
                camera);
            // Corners that give no pose end the track itself, so the target has to be recognised
            // again. The iterator advances through erase here and by the increment otherwise.
            if (!pose) {
                track = tracks.erase(track);
                continue;
            }
            TargetObservation observation;
            observation.runtimeId = track->runtimeId;
            observation.name = track->loaded->name;
            observation.corners = corners;
            observation.pose = *pose;
            observation.inliers = track->inliers;
            observation.recognised = track->recognised;
            observations.push_back(std::move(observation));
            ++track;
        }
        // Runs after the loop, because the poses are relative to the camera until the origin's own
        // pose is known.
        ApplyOrigin();
    }

    void ApplyOrigin() {
        // The camera is then the origin, and the poses stay as they were computed.
        if (settings.origin != PoseOrigin::Target) {
            cameraPose = glm::mat4(1.0F);
            return;
        }
        // An origin that has been unloaded is chosen again, while one that is just out of view
        // keeps its role.
        if (originId != 0 && Find(originId) == nullptr) {
            originId = 0;
        }
        if (originId == 0) {
            // A named origin waits until a target of that name is loaded and no other takes its
            // place. Without a name, the first target observed becomes the origin and stays so.
            if (!settings.originTarget.empty()) {
                for (const auto& target : loaded) {
                    if (target->name == settings.originTarget) {
                        originId = target->runtimeId;
                        break;
                    }
                }
            } else if (!observations.empty()) {
                originId = observations.front().runtimeId;
            }
        }
        // When the origin is not observed in this frame, the camera pose from its last sighting
        // remains and places the other targets.
        for (const TargetObservation& observation : observations) {
            if (observation.runtimeId == originId) {
                // The inverse of a rigid pose: rotation transposed, translation turned back.
                cameraPose = glm::affineInverse(observation.pose);
            }
        }
        // Without rotation, an origin at (0, 0, -5) and another target at (1, 0, -5) from the
        // camera put the other at (1, 0, 0). The origin gets the exact identity, free of rounding.
        for (TargetObservation& observation : observations) {
            observation.pose =
                observation.runtimeId == originId ? glm::mat4(1.0F) : cameraPose * observation.pose;
        }
    }

    // ---- one frame ----

    void Process() {
        // Both flags describe a single frame, so those of the last one are cleared before any
        // following.
        for (Track& track : tracks) {
            track.recognised = false;
            track.degraded = false;
        }
        if (!tracks.empty()) {
            BuildPyramid();
            for (Track& track : tracks) {
                // Flow needs a previous frame; without one the track goes straight to recognition.
                track.degraded = previousPyramid.empty() || !Follow(track);
            }
        }
        int following = 0;
        bool anyDegraded = false;
        for (const Track& track : tracks) {
            following += track.degraded ? 0 : 1;
            anyDegraded = anyDegraded || track.degraded;
        }
        int maxTargets = std::clamp(settings.maxSimultaneousTargets, 1, kMaxTargets);
        ++framesSinceRecognition;
        bool due = following == 0 || framesSinceRecognition >= std::max(1, settings.recognitionInterval);
        // A lost track starts recognition at once. Otherwise it runs while there is room: with an
        // interval of 10 on every tenth frame if something is followed, and on every frame if
        // nothing is.
        if (index.Size() > 0 && (anyDegraded || (following < maxTargets && due))) {
            framesSinceRecognition = 0;
            Recognise();
        }
        // What recognition did not find again is dropped before Observe, so no pose is reported
        // from an outdated homography.
        std::erase_if(tracks, [](const Track& track) { return track.degraded; });
        Observe();
        // Checked after Observe, which may drop tracks too. When the first track was found in this
        // very frame, no pyramid exists yet and it is built here for the next frame's flow.
        if (!tracks.empty()) {
            BuildPyramid();
            previousPyramid = std::move(pyramid);
        } else {
            previousPyramid.clear();
        }
        // A moved-from vector need not be empty, and BuildPyramid takes a filled one as already
        // built.
        pyramid.clear();
    }
};

// ---- the tracker's interface ----

OpenCvImageTracker::OpenCvImageTracker(OpenCvTrackingSettings settings) : m_pipeline(std::make_unique<Pipeline>()) {
    m_pipeline->settings = std::move(settings);
    // Read from the stored settings, as the parameter was moved from above. Descriptors from
    // two-point comparisons, the 2 before the score type, suit the plain Hamming distance the
    // index uses.
    m_pipeline->orb = cv::ORB::create(std::max(100, m_pipeline->settings.frameFeatures), 1.2F, 8, 31, 0, 2,
                                   cv::ORB::HARRIS_SCORE, 31, 12);
}

OpenCvImageTracker::~OpenCvImageTracker() = default;

void OpenCvImageTracker::SetFrame(const CameraFrame& frame) {
    const Image& image = frame.image;
    // A 640 by 480 picture must have exactly 1,228,800 bytes. A refused one still counts as a new
    // frame, so the next ProcessFrame clears the tracks and observations.
    if (image.format != PixelFormat::Rgba8 || image.empty() ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        m_pipeline->frame.release();
        m_pipeline->time = frame.time;
        m_pipeline->processed = false;
        return;
    }
    // Wraps the caller's pixels without copying; the cast is needed for the constructor, and the
    // conversion just reads them.
    cv::Mat view(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
    try {
        cv::cvtColor(view, m_pipeline->frame, cv::COLOR_RGBA2GRAY);
    } catch (const std::exception&) {
        m_pipeline->frame.release();
    }
    m_pipeline->time = frame.time;
    m_pipeline->processed = false;
}

void OpenCvImageTracker::SetGrayFrame(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                                      double time) {
    m_pipeline->time = time;
    m_pipeline->processed = false;
    // The stride is the number of bytes from one row to the next and may exceed the width when
    // rows are padded.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width)) {
        m_pipeline->frame.release();
        return;
    }
    // The copy lets the caller reuse its buffer once this returns.
    cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(pixels), stride).copyTo(m_pipeline->frame);
}

const std::vector<TargetObservation>& OpenCvImageTracker::ProcessFrame() {
    Pipeline& pipeline = *m_pipeline;
    if (pipeline.processed) {
        return pipeline.observations;
    }
    // Set before the work, so a frame that fails is not tried again by the next call.
    pipeline.processed = true;
    pipeline.pyramid.clear();
    pipeline.halved.clear();
    bool sizeChanged =
        !pipeline.previousPyramid.empty() && pipeline.previousPyramid.front().size() != pipeline.frame.size();
    // Flow cannot compare pictures of different sizes, so a new size starts over with recognition.
    if (pipeline.frame.empty() || sizeChanged) {
        pipeline.tracks.clear();
        pipeline.previousPyramid.clear();
    }
    if (pipeline.frame.empty()) {
        pipeline.observations.clear();
        return pipeline.observations;
    }
    try {
        pipeline.Process();
    } catch (const std::exception&) {
        // An OpenCV failure on a frame loses what was tracked rather than leaving half-updated tracks.
        pipeline.tracks.clear();
        pipeline.observations.clear();
        pipeline.previousPyramid.clear();
    }
    return pipeline.observations;
}

const std::vector<TargetObservation>& OpenCvImageTracker::Observations() const {
    return m_pipeline->observations;
}

void OpenCvImageTracker::ResetTracking() {
    // Loaded targets and the chosen origin stay, and the last observations remain readable until a
    // new frame is processed.
    m_pipeline->tracks.clear();
    m_pipeline->previousPyramid.clear();
    m_pipeline->framesSinceRecognition = 0;
}

glm::mat4 OpenCvImageTracker::CameraPose() const {
    return m_pipeline->cameraPose;
}

const OpenCvTrackingSettings& OpenCvImageTracker::Settings() const {
    return m_pipeline->settings;
}

std::size_t OpenCvImageTracker::LoadedTargetCount() const {
    return m_pipeline->loaded.size();
}

bool OpenCvImageTracker::AddTarget(const ImageTarget& target) {
    auto model = std::dynamic_pointer_cast<const OpenCvTargetModel>(target.model);
    // Refuses a model made for another kind of tracker, a missing one, and a runtime id that is
    // already loaded.
    if (!model || m_pipeline->Find(target.runtimeId) != nullptr) {
        return false;
    }
    auto loaded = std::make_unique<LoadedTarget>();
    loaded->runtimeId = target.runtimeId;
    loaded->name = target.name;
    // A scale of zero or less counts as 1.
    loaded->scale = target.scale > 0.0F ? target.scale : 1.0F;
    loaded->model = model;
    m_pipeline->index.Add(target.runtimeId, model);
    m_pipeline->loaded.push_back(std::move(loaded));
    return true;
}

bool OpenCvImageTracker::RemoveTarget(const ImageTarget& target) {
    Pipeline& pipeline = *m_pipeline;
    auto found = std::find_if(pipeline.loaded.begin(), pipeline.loaded.end(), [&target](const auto& loaded) {
        return loaded->runtimeId == target.runtimeId;
    });
    if (found == pipeline.loaded.end()) {
        return false;
    }
    // Tracks point at the loaded target, so they go before it is erased. Its observation goes too,
    // so that Observations stops listing it at once.
    std::erase_if(pipeline.tracks,
                  [&target](const Track& track) { return track.runtimeId == target.runtimeId; });
    std::erase_if(pipeline.observations, [&target](const TargetObservation& observation) {
        return observation.runtimeId == target.runtimeId;
    });
    pipeline.index.Remove(target.runtimeId);
    pipeline.loaded.erase(found);
    return true;
}

std::vector<TrackedTarget> OpenCvImageTracker::DetectTargets() {
    std::vector<TrackedTarget> tracked;
    // Runs the pipeline if the current frame has not been processed yet. The poses are relative to
    // the camera or to the origin target, as the settings say.
    for (const TargetObservation& observation : ProcessFrame()) {
        tracked.push_back({observation.runtimeId, observation.pose});
    }
    return tracked;
}

}  // namespace sheetlens
