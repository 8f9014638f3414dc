#include "platform/portable/tracking/opencv_image_tracker.h"

// Sections: constants, the tracker's pipeline (its targets and frame, tracking, recognition,
// the lens, observations and poses, one frame), the tracker's interface.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/platform_recipe.h"
#include "platform/portable/tracking/descriptor_index.h"
#include "platform/portable/tracking/focal_estimator.h"
#include "platform/portable/tracking/homography_geometry.h"
#include "platform/portable/tracking/point_lock.h"
#include "platform/portable/tracking/pose_from_corners.h"
#include "platform/portable/tracking/target_features.h"
#include "platform/portable/tracking/target_recognizer.h"

namespace sheetlens {
namespace {

// ---- constants ----

constexpr int kMaxTargets = 4;
constexpr int kFlowWindow = 15;
constexpr int kFlowLevels = 3;
// Points the flow carries from frame to frame: enough for the homography that starts the lock, which
// then refines on kTrackPoints of the picture's own corners.
constexpr int kFlowPoints = 40;
// Frames a failed track is held at its last place while the worker looks for it again.
constexpr int kHoldFrames = 8;
// A lock straight from the predicted place is taken when this share of the points tried agree; fewer,
// and the prediction was off somewhere, so flow decides.
constexpr float kDirectLockShare = 0.7F;

}  // namespace

OpenCvTrackingSettings TrackingSettingsFor(const TrackingRecipe& recipe, RecognitionThread thread) {
    OpenCvTrackingSettings tracking;
    tracking.horizontalFovDegrees = recipe.fieldOfView;
    tracking.fieldOfView = recipe.fieldOfViewSet ? FieldOfViewSource::Setting : FieldOfViewSource::Estimate;
    tracking.maxSimultaneousTargets = recipe.maxTrackedTargets;
    tracking.recognitionThread = thread;
    return tracking;
}

void SetTrackingThreads(int threads) {
    cv::setNumThreads(threads);
}

// ---- the tracker's pipeline ----

struct LoadedTarget {
    int runtimeId = 0;
    std::string name;
    float scale = 1.0F;
    std::shared_ptr<const OpenCvTargetModel> model;
};

struct Track {
    int runtimeId = 0;
    const LoadedTarget* loaded = nullptr;
    // Working picture to frame, as locked in the latest frame (unfiltered).
    cv::Matx33d homography;
    OneEuroFilter filter;
    int inliers = 0;
    bool recognised = false;
    // Set when following failed in this frame; recognition then gets one chance to find it again.
    bool degraded = false;
    // With the worker: failed and held at its last place until the outcome of request `heldFor`.
    bool held = false;
    int heldFrames = 0;
    std::int64_t heldFor = 0;
    // Frame to frame, as the latest follow from the previous frame moved it; none after a jump.
    std::optional<cv::Matx33d> motion;
};

struct OpenCvImageTracker::Pipeline {
    OpenCvTrackingSettings settings;
    // Stable addresses: tracks point at their loaded target.
    std::unordered_map<int, std::unique_ptr<LoadedTarget>> loaded;
    // Written by loading and unloading on the main loop, read by recognition on the worker.
    DescriptorIndex index;
    std::shared_mutex indexLock;
    std::unique_ptr<TargetRecognizer> recognizer;

    cv::Mat frame;
    double time = 0.0;
    // The source's count of the frame: one that goes back is a new source (SetGrayFrame has none).
    std::optional<std::int64_t> frameIndex;
    std::optional<std::int64_t> previousIndex;
    bool processed = true;
    FocalEstimator lens;
    LensInUse lensInUse;
    cv::Size lensSize;  // of the frame lensInUse is for; empty before the first
    std::vector<cv::Mat> pyramid;
    std::vector<cv::Mat> previousPyramid;

    std::vector<Track> tracks;
    std::vector<TargetObservation> observations;
    int framesSinceRecognition = 0;
    int originId = 0;
    glm::mat4 cameraPose{1.0F};

    // The request given to the worker: its sequence, and the pyramid of its frame, from which what it
    // finds is followed into the frame at hand.
    std::int64_t sequence = 0;
    std::int64_t discardUpTo = 0;
    std::vector<cv::Mat> requestPyramid;
    // Last member: stopped before the index it reads goes away.
    std::unique_ptr<RecognitionWorker> worker;

    const LoadedTarget* Find(int runtimeId) const {
        auto found = loaded.find(runtimeId);
        return found == loaded.end() ? nullptr : found->second.get();
    }

    int MaxTargets() const { return std::clamp(settings.maxSimultaneousTargets, 1, kMaxTargets); }

    void BuildPyramid() {
        if (pyramid.empty()) {
            cv::buildOpticalFlowPyramid(frame, pyramid, cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                                        true);
        }
    }

    // ---- tracking ----

    // Follows a track into the current frame: flow from the frame of `from`, then a lock onto the picture.
    bool Follow(Track& track, const std::vector<cv::Mat>& from) {
        const TargetFeatures& features = track.loaded->model->Features();
        int levelIndex = LevelFor(features, track.homography);
        const TrackingLevel& level = features.levels[static_cast<std::size_t>(levelIndex)];
        std::vector<cv::Point2f> targetPoints;
        std::vector<cv::Point2f> previousPoints;
        for (const cv::Point2f& corner : level.corners) {
            if (static_cast<int>(targetPoints.size()) >= kFlowPoints) {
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
        std::vector<cv::Point2f> points = previousPoints;
        std::vector<std::uint8_t> status;
        std::vector<float> errors;
        cv::calcOpticalFlowPyrLK(from, pyramid, previousPoints, points, status, errors,
                                 cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03),
                                 cv::OPTFLOW_USE_INITIAL_FLOW);
        std::vector<cv::Point2f> flowTarget;
        std::vector<cv::Point2f> flowFrame;
        for (std::size_t i = 0; i < status.size(); ++i) {
            if (status[i] != 0) {
                flowTarget.push_back(targetPoints[i]);
                flowFrame.push_back(points[i]);
            }
        }
        if (static_cast<int>(flowTarget.size()) < kMinTrackInliers) {
            return false;
        }
        cv::Mat flowHomography =
            cv::findHomography(flowTarget, flowFrame, cv::RANSAC, 3.0, cv::noArray(), 500, 0.995);
        if (flowHomography.empty()) {
            return false;
        }
        std::optional<LockedFit> locked = LockTarget(frame, features, cv::Matx33d(flowHomography));
        if (!locked || !Plausible(locked->homography, features, frame.size())) {
            return false;
        }
        track.homography = locked->homography;
        track.inliers = locked->inliers;
        return true;
    }

    // Follows a track from the previous frame: first a lock straight from where its motion so far puts
    // it, which a steady camera's frames need no flow for; when too few of its points lock there, flow.
    bool FollowFromPrevious(Track& track) {
        const TargetFeatures& features = track.loaded->model->Features();
        const cv::Matx33d previous = track.homography;
        std::optional<LockedFit> locked =
            LockTarget(frame, features, track.motion ? *track.motion * previous : previous);
        if (locked &&
            static_cast<float>(locked->inliers) >= kDirectLockShare * static_cast<float>(locked->tried) &&
            Plausible(locked->homography, features, frame.size())) {
            track.homography = locked->homography;
            track.inliers = locked->inliers;
        } else if (!Follow(track, previousPyramid)) {
            track.motion.reset();
            return false;
        }
        track.motion = track.homography * previous.inv();
        return true;
    }

    // ---- recognition ----

    cv::Mat RecognitionMask() const {
        bool any = std::any_of(tracks.begin(), tracks.end(),
                               [](const Track& track) { return !track.degraded && !track.held; });
        if (!any) {
            return {};
        }
        cv::Mat mask(frame.size(), CV_8UC1, cv::Scalar(255));
        for (const Track& track : tracks) {
            if (track.degraded || track.held) {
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

    int Following() const {
        return static_cast<int>(std::count_if(
            tracks.begin(), tracks.end(), [](const Track& track) { return !track.degraded && !track.held; }));
    }

    RecognitionRequest Request(bool copyFrame) const {
        RecognitionRequest request;
        request.frame = copyFrame ? frame.clone() : frame;
        request.mask = RecognitionMask();
        for (const Track& track : tracks) {
            if (!track.degraded && !track.held) {
                request.skip.push_back(track.runtimeId);
            }
        }
        request.wanted = MaxTargets() - Following();
        request.sequence = sequence;
        return request;
    }

    // Takes what recognition found. `from` is the pyramid of the frame it was found in, when that is
    // not the current one: each found target is then followed into this frame, or dropped.
    void Integrate(const RecognitionOutcome& outcome, const std::vector<cv::Mat>* from) {
        int following = Following();
        for (const RecognisedTarget& found : outcome.found) {
            const LoadedTarget* target = Find(found.runtimeId);
            if (target == nullptr) {
                continue;  // unloaded since
            }
            auto existing =
                std::find_if(tracks.begin(), tracks.end(),
                             [id = found.runtimeId](const Track& track) { return track.runtimeId == id; });
            bool lookedFor = existing != tracks.end() && (existing->degraded || existing->held);
            if ((existing != tracks.end() && !lookedFor) || (!lookedFor && following >= MaxTargets())) {
                continue;
            }
            Track candidate;
            candidate.runtimeId = found.runtimeId;
            candidate.loaded = target;
            candidate.homography = found.homography;
            candidate.inliers = found.inliers;
            if (from != nullptr && !Follow(candidate, *from)) {
                continue;
            }
            if (lookedFor) {
                // Found again while following failed: the listeners see it tracked throughout, but the
                // filter starts afresh, since the marker may have jumped.
                existing->degraded = false;
                existing->held = false;
                existing->filter.Reset();
                existing->motion.reset();
                existing->homography = candidate.homography;
                existing->inliers = candidate.inliers;
                existing->recognised = true;
            } else {
                candidate.filter = OneEuroFilter(settings.filter);
                candidate.recognised = true;
                tracks.push_back(std::move(candidate));
            }
            ++following;
        }
        // Held tracks that this outcome looked for and did not find are lost.
        std::erase_if(tracks, [&outcome](const Track& track) {
            return track.held && track.heldFor <= outcome.sequence;
        });
    }

    // ---- the lens ----

    void UpdateLens() {
        lensInUse.intrinsics =
            CameraIntrinsics::FromHorizontalFov(frame.cols, frame.rows, settings.horizontalFovDegrees);
        lensInUse.horizontalFovDegrees = settings.horizontalFovDegrees;
        lensInUse.state = LensState::Set;
        lensInUse.views = 0;
        lensSize = frame.size();
        if (settings.fieldOfView == FieldOfViewSource::Setting) {
            return;
        }
        bool newSource = frameIndex && previousIndex && *frameIndex < *previousIndex;
        previousIndex = frameIndex;
        if (newSource || lens.FrameWidth() != frame.cols || lens.FrameHeight() != frame.rows) {
            lens.Restart(frame.cols, frame.rows, lensInUse.intrinsics.fx);
        }
        for (const Track& track : tracks) {
            // A held track's homography is an older frame's, already counted.
            if (!track.held) {
                lens.AddView(track.homography);
            }
        }
        lensInUse.views = static_cast<int>(lens.Views());
        lensInUse.state = LensState::Assumed;
        if (std::optional<double> focal = lens.Focal()) {
            lensInUse.state = LensState::Estimated;
            lensInUse.intrinsics.fx = static_cast<float>(*focal);
            lensInUse.intrinsics.fy = static_cast<float>(*focal);
            lensInUse.horizontalFovDegrees = lensInUse.intrinsics.HorizontalFovDegrees(frame.cols);
        }
    }

    // ---- observations and poses ----

    void Observe() {
        observations.clear();
        UpdateLens();
        const CameraIntrinsics& camera = lensInUse.intrinsics;
        for (auto track = tracks.begin(); track != tracks.end();) {
            const TargetFeatures& features = track->loaded->model->Features();
            std::array<glm::vec2, 4> corners = SourceCorners(track->homography, features);
            std::array<float, 8> values{};
            for (std::size_t i = 0; i < 4; ++i) {
                values[2 * i] = corners[i].x;
                values[2 * i + 1] = corners[i].y;
            }
            track->filter.Filter(values, time);
            for (std::size_t i = 0; i < 4; ++i) {
                corners[i] = glm::vec2(values[2 * i], values[2 * i + 1]);
            }
            std::optional<glm::mat4> pose = PoseFromCorners(
                corners, TargetExtent::Of(features.sourceWidth, features.sourceHeight, track->loaded->scale),
                camera);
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
        ApplyOrigin();
    }

    void ApplyOrigin() {
        if (settings.origin != PoseOrigin::Target) {
            cameraPose = glm::mat4(1.0F);
            return;
        }
        if (originId != 0 && Find(originId) == nullptr) {
            originId = 0;
        }
        if (originId == 0) {
            if (!settings.originTarget.empty()) {
                // The lowest runtime id of that name: the first one loaded.
                for (const auto& [id, target] : loaded) {
                    if (target->name == settings.originTarget && (originId == 0 || id < originId)) {
                        originId = id;
                    }
                }
            } else if (!observations.empty()) {
                originId = observations.front().runtimeId;
            }
        }
        for (const TargetObservation& observation : observations) {
            if (observation.runtimeId == originId) {
                // The inverse of a rigid pose: rotation transposed, translation turned back.
                cameraPose = glm::affineInverse(observation.pose);
            }
        }
        for (TargetObservation& observation : observations) {
            observation.pose =
                observation.runtimeId == originId ? glm::mat4(1.0F) : cameraPose * observation.pose;
        }
    }

    // ---- one frame ----

    void Process() {
        for (Track& track : tracks) {
            track.recognised = false;
            track.degraded = false;
        }
        if (!tracks.empty()) {
            BuildPyramid();
            for (Track& track : tracks) {
                // A held track's place is from an older frame than the previous one: the worker says.
                if (!track.held) {
                    track.degraded = previousPyramid.empty() || !FollowFromPrevious(track);
                }
            }
        }
        if (worker) {
            if (std::optional<RecognitionOutcome> outcome = worker->Take()) {
                bool sameSize = !requestPyramid.empty() && requestPyramid.front().size() == frame.size();
                if (outcome->sequence > discardUpTo && sameSize) {
                    BuildPyramid();
                    Integrate(*outcome, &requestPyramid);
                }
                requestPyramid.clear();
            }
        }
        bool anyLookedFor = std::any_of(tracks.begin(), tracks.end(),
                                        [](const Track& track) { return track.degraded || track.held; });
        ++framesSinceRecognition;
        int following = Following();
        bool due = following == 0 || framesSinceRecognition >= std::max(1, settings.recognitionInterval);
        bool wanted = index.Size() > 0 && (anyLookedFor || (following < MaxTargets() && due));
        if (!worker) {
            if (wanted) {
                framesSinceRecognition = 0;
                ++sequence;
                Integrate(recognizer->Recognise(Request(false), index, indexLock), nullptr);
            }
            std::erase_if(tracks, [](const Track& track) { return track.degraded; });
        } else {
            bool submitted = false;
            if (wanted && worker->Idle()) {
                submitted = true;
                framesSinceRecognition = 0;
                ++sequence;
                BuildPyramid();
                requestPyramid = pyramid;
                worker->Submit(Request(true));
            }
            for (Track& track : tracks) {
                if (track.degraded) {
                    track.degraded = false;
                    track.held = true;
                    track.heldFrames = 0;
                    // The request that looks for it: the one just given, or the next one.
                    track.heldFor = submitted ? sequence : sequence + 1;
                }
            }
            std::erase_if(tracks,
                          [](Track& track) { return track.held && ++track.heldFrames > kHoldFrames; });
        }
        Observe();
        if (!tracks.empty()) {
            BuildPyramid();
            previousPyramid = std::move(pyramid);
        } else {
            previousPyramid.clear();
        }
        pyramid.clear();
    }
};

// ---- the tracker's interface ----

OpenCvImageTracker::OpenCvImageTracker(OpenCvTrackingSettings settings)
    : m_pipeline(std::make_unique<Pipeline>()) {
    Pipeline& pipeline = *m_pipeline;
    pipeline.settings = std::move(settings);
    pipeline.lensInUse.horizontalFovDegrees = pipeline.settings.horizontalFovDegrees;
    pipeline.lensInUse.state =
        pipeline.settings.fieldOfView == FieldOfViewSource::Setting ? LensState::Set : LensState::Assumed;
    pipeline.recognizer = std::make_unique<TargetRecognizer>(pipeline.settings.frameFeatures);
    if (pipeline.settings.recognitionThread == RecognitionThread::Worker) {
        // The worker's own recognizer: an ORB detector is not to be shared between threads.
        auto recognizer = std::make_shared<TargetRecognizer>(pipeline.settings.frameFeatures);
        pipeline.worker = std::make_unique<RecognitionWorker>(
            [recognizer, &pipeline](const RecognitionRequest& request) {
                return recognizer->Recognise(request, pipeline.index, pipeline.indexLock);
            },
            pipeline.settings.recognitionCoreShare);
    }
}

OpenCvImageTracker::~OpenCvImageTracker() = default;

void OpenCvImageTracker::SetFrame(const CameraFrame& frame) {
    const Image& image = frame.image;
    if (image.format != PixelFormat::Rgba8 || image.empty() ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        m_pipeline->frame.release();
        m_pipeline->time = frame.time;
        m_pipeline->frameIndex = frame.index;
        m_pipeline->processed = false;
        return;
    }
    cv::Mat view(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
    try {
        cv::cvtColor(view, m_pipeline->frame, cv::COLOR_RGBA2GRAY);
    } catch (const std::exception&) {
        m_pipeline->frame.release();
    }
    m_pipeline->time = frame.time;
    m_pipeline->frameIndex = frame.index;
    m_pipeline->processed = false;
}

void OpenCvImageTracker::SetGrayFrame(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                                      double time) {
    m_pipeline->time = time;
    m_pipeline->frameIndex.reset();
    m_pipeline->processed = false;
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width)) {
        m_pipeline->frame.release();
        return;
    }
    cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(pixels), stride).copyTo(m_pipeline->frame);
}

const std::vector<TargetObservation>& OpenCvImageTracker::ProcessFrame() {
    Pipeline& pipeline = *m_pipeline;
    if (pipeline.processed) {
        return pipeline.observations;
    }
    pipeline.processed = true;
    pipeline.pyramid.clear();
    bool sizeChanged =
        !pipeline.previousPyramid.empty() && pipeline.previousPyramid.front().size() != pipeline.frame.size();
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

void OpenCvImageTracker::WaitForRecognition() {
    if (m_pipeline->worker) {
        m_pipeline->worker->Wait();
    }
}

void OpenCvImageTracker::ResetTracking() {
    // What the worker is looking at now belongs to the tracks forgotten here.
    m_pipeline->discardUpTo = m_pipeline->sequence;
    m_pipeline->tracks.clear();
    m_pipeline->previousPyramid.clear();
    m_pipeline->framesSinceRecognition = 0;
}

glm::mat4 OpenCvImageTracker::CameraPose() const {
    return m_pipeline->cameraPose;
}

LensInUse OpenCvImageTracker::Lens() const {
    return m_pipeline->lensInUse;
}

CameraIntrinsics OpenCvImageTracker::FrameIntrinsics(int width, int height) const {
    const Pipeline& pipeline = *m_pipeline;
    if (pipeline.lensSize == cv::Size(width, height)) {
        return pipeline.lensInUse.intrinsics;
    }
    return CameraIntrinsics::FromHorizontalFov(width, height, pipeline.settings.horizontalFovDegrees);
}

const OpenCvTrackingSettings& OpenCvImageTracker::Settings() const {
    return m_pipeline->settings;
}

std::size_t OpenCvImageTracker::LoadedTargetCount() const {
    return m_pipeline->loaded.size();
}

double OpenCvImageTracker::RecognitionCpuSeconds() const {
    return m_pipeline->worker ? m_pipeline->worker->CpuSeconds() : 0.0;
}

bool OpenCvImageTracker::AddTarget(const ImageTarget& target) {
    auto model = std::dynamic_pointer_cast<const OpenCvTargetModel>(target.model);
    if (!model || m_pipeline->Find(target.runtimeId) != nullptr) {
        return false;
    }
    auto loaded = std::make_unique<LoadedTarget>();
    loaded->runtimeId = target.runtimeId;
    loaded->name = target.name;
    loaded->scale = target.scale > 0.0F ? target.scale : 1.0F;
    loaded->model = model;
    {
        std::unique_lock<std::shared_mutex> writing(m_pipeline->indexLock);
        m_pipeline->index.Add(target.runtimeId, model);
    }
    m_pipeline->loaded.emplace(target.runtimeId, std::move(loaded));
    return true;
}

bool OpenCvImageTracker::RemoveTarget(const ImageTarget& target) {
    Pipeline& pipeline = *m_pipeline;
    auto found = pipeline.loaded.find(target.runtimeId);
    if (found == pipeline.loaded.end()) {
        return false;
    }
    std::erase_if(pipeline.tracks,
                  [&target](const Track& track) { return track.runtimeId == target.runtimeId; });
    std::erase_if(pipeline.observations, [&target](const TargetObservation& observation) {
        return observation.runtimeId == target.runtimeId;
    });
    {
        std::unique_lock<std::shared_mutex> writing(pipeline.indexLock);
        pipeline.index.Remove(target.runtimeId);
    }
    pipeline.loaded.erase(found);
    return true;
}

std::vector<TrackedTarget> OpenCvImageTracker::DetectTargets() {
    std::vector<TrackedTarget> tracked;
    for (const TargetObservation& observation : ProcessFrame()) {
        tracked.push_back({observation.runtimeId, observation.pose});
    }
    return tracked;
}

}  // namespace sheetlens
