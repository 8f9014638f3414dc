#pragma once

// Camera geometry shared by the tracker, the synthetic camera and the renderer: intrinsics from a
// horizontal field of view, a target's extent, and where a posed target's corners land in a frame. The
// pose convention is the one in platform/camera.h (camera +X right, +Y up, +Z forward; target origin at
// the picture's centre, +X to its right edge, +Z to its top edge, +Y out of its face; width = the
// target's scale). Synthetic sources and the tracker use these same functions, so their known poses and
// the tracker's agree by construction.

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

namespace sheetlens {

// The lens assumed of a camera nobody described, until its frames tell better.
inline constexpr float kDefaultHorizontalFovDegrees = 60.0F;

// A pinhole camera in OpenCV pixel coordinates (x right, y down, pixel centres on whole numbers).
struct CameraIntrinsics {
    float fx = 0.0F;
    float fy = 0.0F;
    float cx = 0.0F;
    float cy = 0.0F;

    // Square pixels, principal point at the frame's centre, `width` pixels spanning the field of view.
    static CameraIntrinsics FromHorizontalFov(int width, int height, float horizontalFovDegrees);
    // The horizontal field of view, in degrees, of a frame `width` pixels wide.
    float HorizontalFovDegrees(int width) const;
};

// The size of a target in its own space: `scale` wide, `scale * pictureHeight / pictureWidth` high.
struct TargetExtent {
    float width = 1.0F;
    float height = 1.0F;

    static TargetExtent Of(int pictureWidth, int pictureHeight, float scale);
};

// Where the picture's corners (top-left, top-right, bottom-right, bottom-left) land in the frame for a
// target at `pose`. Corners behind the camera come out as they project (meaningless); callers keep the
// target in front.
std::array<glm::vec2, 4> ProjectTargetCorners(const glm::mat4& pose, const TargetExtent& extent,
                                              const CameraIntrinsics& camera);

// Target-space corners (x, z on the target's plane) in the order of the picture's corners.
std::array<glm::vec2, 4> TargetPlaneCorners(const TargetExtent& extent);

// Clockwise on the screen (y down) and convex: the picture's front faces the camera.
bool IsFrontFacingConvex(const std::array<glm::vec2, 4>& corners);

}  // namespace sheetlens
