#pragma once

// A camera that films marker pictures at poses it chooses, so that tests and benchmarks know where every
// marker truly is in every frame.
//
// - FrameGeometry: the frame size with the tracker's own intrinsics, so that known poses and the
//   tracker's poses agree by construction.
// - TargetView / PoseForView / RandomView: poses described the way a test thinks of them (how much of the
//   frame the marker covers, how far it is tilted and turned, where its centre appears).
// - ProceduralMarker / ProceduralBackground: seeded pictures, so that no benchmark needs picture files.
// - SyntheticCameraSource: composites the pictures into a background at the queued shots' poses, then
//   blurs and adds sensor noise; every frame lists the true corners and poses.
//
// Pixel coordinates: x right, y down, pixel centres at integers (OpenCV's), so a picture of width w spans
// -0.5 .. w - 0.5 and its corners are its outer edges. Poses follow platform/camera.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "platform/camera.h"
#include "platform/camera_geometry.h"

namespace sheetlens {

// A frame's size and the intrinsics of the camera that took it.
struct FrameGeometry {
    int width = 0;
    int height = 0;
    CameraIntrinsics intrinsics;

    static FrameGeometry FromHorizontalFov(int width, int height, float fovDegrees);
};

// A marker's place in the frame, as a test describes it.
struct TargetView {
    // The frame's area the marker would cover seen face-on at its distance, 1 = the whole frame. Tilt
    // shrinks the covered area by about cos(tilt).
    float coverage = 0.5F;
    // Turn away from face-on about an axis in the frame plane that makes `tiltAxisDegrees` with the
    // frame's x axis.
    float tiltDegrees = 0.0F;
    float tiltAxisDegrees = 0.0F;
    // Turn in the frame plane, counter-clockwise as seen on the frame.
    float rollDegrees = 0.0F;
    // Where the picture's centre appears, as fractions of the frame's width and height.
    glm::vec2 centre{0.5F, 0.5F};
};

// The pose that shows a target of `extent` as `view` says.
glm::mat4 PoseForView(const FrameGeometry& camera, const TargetExtent& extent, const TargetView& view);

// A view part of the way (`t` in 0..1) from `from` to `to`, for smooth motion.
TargetView MixViews(const TargetView& from, const TargetView& to, float t);

struct ViewRanges {
    float minCoverage = 0.25F;
    float maxCoverage = 1.0F;
    float maxTiltDegrees = 50.0F;
};

// Coverage and tilt uniform within `ranges`, tilt axis and roll uniform over the circle, and the centre
// uniform over the places that keep the whole marker inside the frame (the frame's centre along an axis
// where the marker does not fit).
TargetView RandomView(std::mt19937_64& random, const FrameGeometry& camera, const TargetExtent& extent,
                      const ViewRanges& ranges);

// A marker-like picture: shapes, strokes and texture in many colours, rich in corners. The same seed
// gives the same picture; different seeds give unrelated ones.
Image ProceduralMarker(std::uint64_t seed, int width, int height);
// A room-like background: soft gradients, large plain shapes and fine grain, poorer in detail than a
// marker.
Image ProceduralBackground(std::uint64_t seed, int width, int height);

struct SyntheticTarget {
    std::string name;
    // RGBA8; alpha is honoured, so a picture may have a transparent margin.
    Image picture;
    // Physical width, the unit of the poses' translations.
    float scale = 1.0F;
};

// One target placed in a shot.
struct SyntheticPlacement {
    std::size_t target = 0;
    glm::mat4 pose{1.0F};
};

// What one frame shows; later placements cover earlier ones.
struct SyntheticShot {
    std::vector<SyntheticPlacement> placements;
    std::size_t background = 0;
};

enum class SyntheticEnd : std::uint8_t {
    Stop,    // NextFrame fails once every queued shot has been shown
    Repeat,  // the queue plays again from its first shot
};

struct SyntheticCameraSettings {
    int width = 640;
    int height = 480;
    float horizontalFovDegrees = 60.0F;
    // Frame n is taken at n / framesPerSecond seconds.
    float framesPerSecond = 30.0F;
    // Gaussian blur of the optics, standard deviation in pixels; 0 for none.
    float blurSigma = 0.0F;
    // Gaussian sensor noise, standard deviation in 8-bit levels, drawn anew for every frame; 0 for none.
    float noiseSigma = 0.0F;
    // Frame n's noise depends only on the seed and n.
    std::uint64_t seed = 1;
    SyntheticEnd end = SyntheticEnd::Stop;
};

class SyntheticCameraSource final : public CameraSource {
  public:
    // Backgrounds are stretched to the frame size. An error when a setting is out of range, when there is
    // no background, or when a picture or background is empty or not RGBA8.
    static Result<SyntheticCameraSource> Create(const SyntheticCameraSettings& settings,
                                                std::vector<SyntheticTarget> targets,
                                                std::vector<Image> backgrounds);

    // Queues `shot` for the next `times` frames.
    void Append(SyntheticShot shot, int times = 1);
    // The next queued shot; an error when the queue has ended or the shot cannot be drawn.
    Result<CameraFrame> NextFrame() override;
    // Draws `shot` as frame `index` without touching the queue. An error for a target or background that
    // does not exist and for a target not wholly in front of the camera.
    Result<CameraFrame> Render(const SyntheticShot& shot, std::int64_t index) const;

    const FrameGeometry& Camera() const { return m_camera; }
    const std::vector<SyntheticTarget>& Targets() const { return m_targets; }
    // A target's size in its own space (its scale wide, its picture's proportions).
    TargetExtent Extent(std::size_t target) const;

  private:
    SyntheticCameraSource(const SyntheticCameraSettings& settings, std::vector<SyntheticTarget> targets,
                          std::vector<Image> backgrounds);

    SyntheticCameraSettings m_settings;
    FrameGeometry m_camera;
    std::vector<SyntheticTarget> m_targets;
    std::vector<Image> m_backgrounds;
    std::vector<SyntheticShot> m_queue;
    // The queued shot that the next frame shows.
    std::size_t m_next = 0;
    std::int64_t m_index = 0;
};

}  // namespace sheetlens

namespace sheetlens {

// The one synthetic camera scene, the platform camera source of CameraSourceKind::Synthetic: a marker
// (`settings.syntheticMarker`, or a seeded pattern named "synthetic-marker") sweeping slowly across a
// seeded background at `settings`' frame size and field of view, three seconds one way and three back;
// with `loop` it sweeps on for ever, otherwise it ends after one sweep.
Result<std::unique_ptr<CameraSource>> OpenSyntheticScene(const CameraSettings& settings);

}  // namespace sheetlens
