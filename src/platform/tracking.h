#pragma once

// Image tracking: targets made from marker pictures, the tracker that finds them in the camera's frames,
// and cloud recognition.
//
// - ImageTrackingEngine makes targets: from a picture (with name, uid, metadata text and scale) or from
//   an engine target data file. Engine objects are plain values; releasing one is destroying it.
// - ImageTracker holds the registered listeners (one per image target controller) and, once per frame,
//   reports found / tracking / lost to them. The walk that does so is fixed here, not by the backends,
//   because content dispatch relies on its order: see ImageTracker::Update.
// - FrameTracker is a tracker that looks at camera frames, read without listeners by the tools that
//   play footage or show pictures to it: what it made of each frame and the lens it took it with.
// - CloudRecognition hands over targets that a remote service recognised; the app builds a controller
//   for each and loads it into the recognition's tracker.
// - Both take the camera's frames from the tracking components (SetFrame), which also move the
//   recognition's error lines into the debug log (TakeErrors).
//
// Everything runs on the main loop. Failures come back as results or success flags; nothing throws.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "platform/camera.h"
#include "platform/camera_geometry.h"
#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// What a picture target is made from.
struct ImageTargetParameters {
    Image image;
    std::string name;
    std::string uid;
    std::string metadata;
    float scale = 1.0F;
};

// The backend's own data behind a target (features, descriptors). Immutable, shared by copies.
class ImageTargetModel {
  public:
    virtual ~ImageTargetModel() = default;
};

// An image target. A copy is the same target: it keeps the runtime id and shares the model and images.
struct ImageTarget {
    // Given by the engine at creation; unique among the targets of one run.
    int runtimeId = 0;
    std::string name;
    std::string uid;
    // As given at creation; for cloud targets the service's text (Base64 of a JSON document).
    std::string metadata;
    float scale = 1.0F;
    std::vector<std::shared_ptr<const Image>> images;
    std::shared_ptr<const ImageTargetModel> model;
};

// How well a picture will track, rated before it is printed: a 0 to 100 score and the reasons behind it.
// Three things make a marker: many corner features (feature count), features all over the picture rather
// than in one part (spread), and features unlike each other, since repeated patterns match each other as
// well as the camera's view (repetitiveness).
struct TrackabilityRating {
    // 0 (untrackable) to 100; a weighted geometric mean of the three part scores, so one poor part
    // pulls the whole score down.
    int score = 0;
    // Corner features found on the picture at the tracker's working size.
    int featureCount = 0;
    // Share of the picture's 8x8 grid cells that hold features, 0 to 1.
    double spread = 0.0;
    // Share of features with a look-alike elsewhere in the picture, 0 to 1.
    double repetitiveness = 0.0;
    // One line per part, saying what was measured and whether it is good.
    std::vector<std::string> reasons;
};

class ImageTrackingEngine {
  public:
    virtual ~ImageTrackingEngine() = default;

    // A PNG or JPEG file into an engine image; an error when the bytes are not a picture.
    virtual Result<Image> DecodeImage(std::span<const std::uint8_t> bytes) = 0;
    // An error when the engine refuses the picture (empty, too plain to track).
    virtual Result<ImageTarget> CreateImageTarget(const ImageTargetParameters& parameters) = 0;
    // From an engine target data file; an error when the data is not one.
    virtual Result<ImageTarget> CreateImageTargetFromData(std::span<const std::uint8_t> data) = 0;

    // The engine target data file of a target this engine made, which CreateImageTargetFromData reads
    // back; an error from an engine that writes none.
    virtual Result<std::vector<std::uint8_t>> EncodeTarget(const ImageTarget& target) const;
    // How well the picture will track with this engine, for the tools that rate marker pictures; an
    // error from an engine that does not rate them.
    virtual Result<TrackabilityRating> RateTrackability(const Image& picture) const;
};

// The side of an image target controller that the tracker talks to. A listener that was loaded must be
// unloaded before it is destroyed; the tracker keeps a plain pointer to it until then.
class TrackingListener {
  public:
    virtual ~TrackingListener() = default;

    // The target to load and to match tracking results against; none while the controller has none.
    virtual const ImageTarget* Target() const = 0;
    virtual void OnFound() = 0;
    // The marker's pose in the scene, every frame in which it is tracked, after OnFound on the first.
    virtual void OnTracking(const glm::mat4& pose) = 0;
    virtual void OnLost() = 0;

    // True between found and lost. Only the tracker changes it.
    bool Tracked() const { return m_tracked; }

  private:
    friend class ImageTracker;
    bool m_tracked = false;
};

// A listener that only holds its target, for tools and benchmarks that read the tracker's own
// observations instead of its call-backs (the tracker loads only targets of registered listeners).
class HeldTargetListener final : public TrackingListener {
  public:
    explicit HeldTargetListener(ImageTarget target) : m_target(std::move(target)) {}
    const ImageTarget* Target() const override { return &m_target; }
    void OnFound() override {}
    void OnTracking(const glm::mat4&) override {}
    void OnLost() override {}

  private:
    ImageTarget m_target;
};

// One target seen in the current camera frame.
struct TrackedTarget {
    int runtimeId = 0;
    glm::mat4 pose{1.0F};
};

class ImageTracker {
  public:
    // Receives the target as the tracker loaded or unloaded it (none when the listener had none) and
    // whether that worked. Called exactly once, before LoadTarget / UnloadTarget returns.
    using TargetCallback = std::function<void(const ImageTarget* target, bool success)>;

    ImageTracker() = default;
    virtual ~ImageTracker() = default;
    ImageTracker(const ImageTracker&) = delete;
    ImageTracker& operator=(const ImageTracker&) = delete;

    // Loads the listener's Target() into the backend and registers the listener. Refused (false) when
    // the listener has no target, is registered already, or the backend rejects the target; a refused
    // listener is not registered. Listeners may share one target (the same runtime id, as rows with the
    // same marker picture do): the backend loads it once, and each of them is matched when it is seen.
    void LoadTarget(TrackingListener& listener, const TargetCallback& done);
    // Unloads what LoadTarget loaded and forgets the listener. False for a listener that is not
    // registered. The listener gets no OnLost. A shared target leaves the backend with its last listener.
    void UnloadTarget(TrackingListener& listener, const TargetCallback& done);
    bool IsRegistered(const TrackingListener& listener) const;

    // The camera frame that the next Update looks at, given before it in the same engine frame; not
    // kept. Trackers that do not look at frames (scripted ones) ignore it.
    virtual void SetFrame(const CameraFrame& frame) { (void)frame; }

    // The lens that the latest frame's poses were taken with, for a frame of `width` x `height` pixels.
    // The AR camera draws with it, so that content at a pose lands where the tracker saw the marker.
    // For a size it has not looked at, before its first frame, and in trackers that look at no frames,
    // the lens the tracker was configured with (kDefaultHorizontalFovDegrees unless a backend says
    // otherwise). Returned by value; the tracker keeps nothing for the caller.
    virtual CameraIntrinsics FrameIntrinsics(int width, int height) const {
        return CameraIntrinsics::FromHorizontalFov(width, height, kDefaultHorizontalFovDegrees);
    }

    // Once per frame, on the main loop. Takes the frame's tracked targets from the backend, then:
    // 1. for every tracked target, walks the registered listeners in load order; for each one it first
    //    makes it CurrentCloudTracker, then compares the target's runtime id with the listener's;
    // 2. on a match: OnFound (only when not Tracked yet, and Tracked becomes true after it returns), then
    //    OnTracking(pose);
    // 3. after the walk, every registered listener that was not matched and is Tracked gets OnLost and
    //    is no longer Tracked.
    // Listeners loaded or unloaded by these calls take part from the next frame on; unloaded ones get
    // no further call in this one.
    void Update();

    // The listener examined last by the walk: during OnFound the one being found; after the frame the
    // last one examined in the latest frame that had a tracked target. Null before any such frame and
    // once that listener has been unloaded, so it never dangles.
    TrackingListener* CurrentCloudTracker() const { return m_current; }

  protected:
    // Backend: make `target` findable in the camera's frames; false when it cannot.
    virtual bool AddTarget(const ImageTarget& target) = 0;
    // Backend: forget a target that AddTarget took; false when it cannot.
    virtual bool RemoveTarget(const ImageTarget& target) = 0;
    // Backend: the loaded targets seen in the current camera frame, with their poses.
    virtual std::vector<TrackedTarget> DetectTargets() = 0;

  private:
    struct Registration {
        TrackingListener* listener = nullptr;
        ImageTarget loaded;  // as loaded, so unloading does not depend on the listener's current target
    };

    bool Contains(const TrackingListener* listener) const;

    // In load order (the walk's order); a list with an index by listener, so that loading and unloading
    // stay constant time with a thousand targets loaded.
    std::list<Registration> m_registrations;
    std::unordered_map<const TrackingListener*, std::list<Registration>::iterator> m_byListener;
    // Registrations per runtime id loaded into the backend.
    std::unordered_map<int, int> m_listenersOfTarget;
    // The listeners of m_registrations in the same order, made again after a load or unload: walking
    // the list itself every frame is a cache miss a listener, half a millisecond with a thousand loaded.
    std::vector<TrackingListener*> m_walkOrder;
    bool m_walkOrderStale = false;
    std::uint64_t m_unloads = 0;
    TrackingListener* m_current = nullptr;
};

// What a frame tracker made of one target in the latest processed frame.
struct TargetObservation {
    int runtimeId = 0;
    std::string name;
    // The picture's outer corners in frame pixels: top-left, top-right, bottom-right, bottom-left.
    std::array<glm::vec2, 4> corners{};
    // As reported to the listeners (a backend may keep one target at the origin instead of the camera).
    glm::mat4 pose{1.0F};
    // Points that agreed with the homography from the picture to the frame.
    int inliers = 0;
    // True when recognition (not tracking from the previous frame) found it in this frame.
    bool recognised = false;
};

enum class LensState : std::uint8_t {
    Set,        // the configured field of view: whoever set it knows the lens
    Assumed,    // the configured field of view while too few tilted views have been seen
    Estimated,  // found from the views
};

// The lens of the latest processed frame.
struct LensInUse {
    CameraIntrinsics intrinsics;
    float horizontalFovDegrees = kDefaultHorizontalFovDegrees;
    LensState state = LensState::Assumed;
    // Tilted views the estimate rests on.
    int views = 0;
};

// A tracker that looks at camera frames. Update runs it with the listeners; tools that play footage or
// show pictures to it (with listeners that only hold their targets) read what it saw instead.
class FrameTracker : public ImageTracker {
  public:
    // Runs tracking and recognition on the frame given last with SetFrame (each frame is processed once;
    // a second call without a new frame returns the same observations).
    virtual const std::vector<TargetObservation>& ProcessFrame() = 0;
    // The lens the latest frame's poses were taken with; before the first frame the configured field of
    // view, with no intrinsics (they need a frame size).
    virtual LensInUse Lens() const = 0;
    // Forgets every tracked target, so the next frame starts with recognition.
    virtual void ResetTracking() = 0;
};

// Targets recognised by a remote service. The app polls it once per frame, builds a controller for each
// target it hands over and loads that controller into Tracker().
class CloudRecognition {
  public:
    virtual ~CloudRecognition() = default;

    // The targets recognised since the last call, oldest first. Each uid is handed over once per run.
    virtual std::vector<ImageTarget> TakeRecognised() = 0;
    virtual ImageTracker& Tracker() = 0;
    // This engine frame's camera frame, given before TakeRecognised; not kept. A recognition that
    // works on frames recognises it; one that does not ignores it.
    virtual void SetFrame(const CameraFrame& frame) { (void)frame; }
    // Problems met since the last call (a database that failed to load, refused pictures), oldest
    // first, as lines for the debug log.
    virtual std::vector<std::string> TakeErrors() { return {}; }
};

}  // namespace sheetlens
