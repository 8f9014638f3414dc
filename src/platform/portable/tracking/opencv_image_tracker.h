#pragma once

// The image tracker on OpenCV: it recognises any loaded target (made by OpenCvImageTrackingEngine) in
// camera frames, follows it from frame to frame and reports its pose.
//
// Per frame the tracker component (or a benchmark) hands the tracker the camera frame with SetFrame,
// then calls Update (the fixed listener walk of ImageTracker), which runs ProcessFrame:
//   1. tracking: every target tracked in the previous frame is followed by pyramidal Lucas-Kanade flow
//      on its points, checked by a RANSAC homography from the target's picture to the frame and locked
//      onto the picture's own patches, so that it does not drift;
//   2. recognition, while fewer targets are tracked than the setting allows (every frame when none is,
//      otherwise every `recognitionInterval` frames) or a track failed: see TargetRecognizer. By
//      default it runs on a worker thread, which takes the latest frame whenever it is idle (and
//      has rested enough to keep to `recognitionCoreShare` of a core); what it
//      finds comes back in a later frame, in frame order, and is followed from the frame it was found
//      in to the current one, so a frame's tracking cost stays flat however many targets are loaded.
//      A track that fails meanwhile is held at its last place until the worker has looked again, so a
//      quick jerk of the camera does not lose the marker. With RecognitionThread::Caller it runs
//      within the frame instead and a failed track is found again in the same frame;
//   3. the lens: unless the settings give the field of view, every freshly locked homography of a
//      tilted target is a view of the camera's focal length (see FocalEstimator); the lens of the frame
//      is their estimate once enough arrived, the settings' field of view before. A new frame size or a
//      new source starts afresh;
//   4. poses: the corners pass a one-euro filter, the pose comes from the filtered corners and the
//      frame's lens, and with PoseOrigin::Target one target is kept at the origin. FrameIntrinsics
//      answers that lens, so the AR camera draws with what the poses were taken with.
// Only recognition leaves the calling thread; OpenCV's own thread pool is whatever the process set
// (benchmarks call cv::setNumThreads(1)). Nothing throws; bad input comes back as errors.
//
// Sections: settings, the tracker. The target factory is OpenCvImageTrackingEngine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "platform/camera.h"
#include "platform/camera_geometry.h"
#include "platform/portable/tracking/one_euro_filter.h"
#include "platform/tracking.h"

namespace sheetlens {

// ---- settings ----

enum class PoseOrigin : std::uint8_t {
    Camera,  // the camera stays at the origin and every target gets its pose in front of it
    Target,  // one target stays at the origin (identity pose) and the camera moves instead
};

enum class RecognitionThread : std::uint8_t {
    Worker,  // a thread of the tracker's own: the main loop never waits for it
    Caller,  // within ProcessFrame: a target is found in the frame that shows it (tools, tests)
};

enum class FieldOfViewSource : std::uint8_t {
    Estimate,  // found from the tracked views, starting at horizontalFovDegrees
    Setting,   // horizontalFovDegrees is the lens: whoever set it knows it
};

struct OpenCvTrackingSettings {
    // Of the camera whose frames come in, horizontal, degrees; with the frame size it gives the
    // intrinsics: as they are with FieldOfViewSource::Setting, until the estimate stands otherwise.
    float horizontalFovDegrees = kDefaultHorizontalFovDegrees;
    FieldOfViewSource fieldOfView = FieldOfViewSource::Estimate;
    // How many targets are tracked at once; values outside 1 to 4 are clamped.
    int maxSimultaneousTargets = 1;
    PoseOrigin origin = PoseOrigin::Camera;
    // With PoseOrigin::Target: the name of the target kept at the origin; empty takes the first one found.
    std::string originTarget;
    // On the corners, in pixels, before the pose is computed from them.
    OneEuroSettings filter;
    // ORB features taken from a frame for recognition.
    int frameFeatures = 1000;
    // While at least one but fewer than the maximum targets are tracked, recognition runs on every
    // n-th frame only, so that tracking frames stay cheap.
    int recognitionInterval = 5;
    RecognitionThread recognitionThread = RecognitionThread::Worker;
    // The share of a core the worker keeps to (0.01 to 1): it rests after each recognition in proportion
    // to the CPU that took, so that a slow search (many targets loaded) is spread out rather than
    // competing with the main loop for the machine's cores and memory.
    float recognitionCoreShare = 0.5F;
};

struct TrackingRecipe;

// The tracker's settings a platform recipe asks for (lens, targets at once), recognising on `thread`.
OpenCvTrackingSettings TrackingSettingsFor(const TrackingRecipe& recipe, RecognitionThread thread);

// The threads OpenCV may use for the work within a frame. OpenCV has one pool, so this holds for the
// whole process.
void SetTrackingThreads(int threads);

// ---- the tracker ----

class OpenCvImageTracker final : public FrameTracker {
  public:
    explicit OpenCvImageTracker(OpenCvTrackingSettings settings = {});
    ~OpenCvImageTracker() override;

    // The frame that the next Update (or ProcessFrame) looks at: converted to gray at once, the caller's
    // frame is not kept. An RGBA8 frame of another format or an empty one clears the frame, and the next
    // processing sees nothing (every tracked target is lost).
    void SetFrame(const CameraFrame& frame) override;
    // The same from 8-bit gray pixels (`stride` bytes a row), e.g. a cv::Mat's data.
    void SetGrayFrame(const std::uint8_t* pixels, int width, int height, std::size_t stride, double time);

    // Runs tracking and recognition on the frame given last (each frame is processed once; a second call
    // without a new frame returns the same observations). Update calls it; benchmarks and tools that
    // have no listeners call it directly. Corners are filtered, in the order of KnownTargetPose::corners;
    // poses are relative to the origin target with PoseOrigin::Target.
    const std::vector<TargetObservation>& ProcessFrame() override;
    const std::vector<TargetObservation>& Observations() const;
    // Blocks until the worker has recognised the frame it took, if any; the next ProcessFrame then hands
    // its outcome over. For tools that replay footage at their own pace; no-op with Caller.
    void WaitForRecognition();
    // Forgets every tracked target, so the next frame starts with recognition (filters restart too).
    void ResetTracking() override;

    // Where the camera is: the identity with PoseOrigin::Camera; with PoseOrigin::Target the inverse of
    // the origin target's camera-space pose, kept from the last frame that saw it.
    glm::mat4 CameraPose() const;
    // The lens the latest frame's poses were taken with; before the first frame the settings' field of
    // view, with no intrinsics (they need a frame size).
    LensInUse Lens() const override;
    CameraIntrinsics FrameIntrinsics(int width, int height) const override;
    const OpenCvTrackingSettings& Settings() const;
    std::size_t LoadedTargetCount() const;
    // CPU time the recognition worker has spent so far; 0 with RecognitionThread::Caller.
    double RecognitionCpuSeconds() const;

  protected:
    // Refused for targets of another engine (no OpenCV model) and for a runtime id loaded already.
    bool AddTarget(const ImageTarget& target) override;
    bool RemoveTarget(const ImageTarget& target) override;
    std::vector<TrackedTarget> DetectTargets() override;

  private:
    // Loaded targets, the frame and its pyramids, tracks and observations: the work of one frame.
    struct Pipeline;
    std::unique_ptr<Pipeline> m_pipeline;
};

}  // namespace sheetlens
