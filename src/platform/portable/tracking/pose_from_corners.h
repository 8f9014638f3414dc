#pragma once

// Target poses from where a target's corners lie in a frame (see platform/camera_geometry.h for the
// convention and the way back).

#include <array>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "platform/camera_geometry.h"

namespace sheetlens {

// The pose whose projection best fits the four corners (same order as above); none when the corners do
// not form a picture seen from the front (degenerate, crossed, or seen from behind).
std::optional<glm::mat4> PoseFromCorners(const std::array<glm::vec2, 4>& corners, const TargetExtent& extent,
                                         const CameraIntrinsics& camera);

}  // namespace sheetlens
