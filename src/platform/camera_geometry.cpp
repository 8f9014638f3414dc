/*
 * Turns a field of view into pinhole intrinsics and back, and projects a flat target's corners
 * into pixels. ProjectTargetCorners takes the corners from TargetPlaneCorners and keeps their
 * order, which IsFrontFacingConvex relies on to tell front from back. Nothing here keeps state
 * between calls.
 */
#include "platform/camera_geometry.h"

#include <cmath>

namespace sheetlens {
namespace {

constexpr float kPi = 3.14159265358979F;

float Cross(const glm::vec2& a, const glm::vec2& b) {
    return a.x * b.y - a.y * b.x;
}

}  // namespace

std::array<glm::vec2, 4> TargetPlaneCorners(const TargetExtent& extent) {
    float halfWidth = extent.width * 0.5F;
    float halfHeight = extent.height * 0.5F;
    return {glm::vec2(-halfWidth, halfHeight), glm::vec2(halfWidth, halfHeight),
            glm::vec2(halfWidth, -halfHeight), glm::vec2(-halfWidth, -halfHeight)};
}

bool IsFrontFacingConvex(const std::array<glm::vec2, 4>& corners) {
    for (int i = 0; i < 4; ++i) {
        const glm::vec2& a = corners[i];
        const glm::vec2& b = corners[(i + 1) % 4];
        const glm::vec2& c = corners[(i + 2) % 4];
        // With y down, a positive cross product is a clockwise turn. The negated test also rejects
        // zero (repeated or collinear corners) and NaN.
        if (!(Cross(b - a, c - b) > 0.0F)) {
            return false;
        }
    }
    return true;
}

CameraIntrinsics CameraIntrinsics::FromHorizontalFov(int width, int height, float horizontalFovDegrees) {
    float halfAngle = horizontalFovDegrees * 0.5F * kPi / 180.0F;
    // Half the width over the half angle's tangent: 640 pixels at 60 degrees give 320 / 0.577,
    // about 554.
    float focal = static_cast<float>(width) * 0.5F / std::tan(halfAngle);
    // Pixel centres are whole numbers, so 640 columns centre on 319.5, not 320.
    return {focal, focal, (static_cast<float>(width) - 1.0F) * 0.5F,
            (static_cast<float>(height) - 1.0F) * 0.5F};
}

float CameraIntrinsics::HorizontalFovDegrees(int width) const {
    return 2.0F * std::atan(static_cast<float>(width) * 0.5F / fx) * 180.0F / kPi;
}

TargetExtent TargetExtent::Of(int pictureWidth, int pictureHeight, float scale) {
    // A picture without a size counts as square, which also avoids dividing by zero.
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return {scale, scale};
    }
    return {scale, scale * static_cast<float>(pictureHeight) / static_cast<float>(pictureWidth)};
}

std::array<glm::vec2, 4> ProjectTargetCorners(const glm::mat4& pose, const TargetExtent& extent,
                                              const CameraIntrinsics& camera) {
    std::array<glm::vec2, 4> plane = TargetPlaneCorners(extent);
    std::array<glm::vec2, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
        glm::vec4 point = pose * glm::vec4(plane[i].x, 0.0F, plane[i].y, 1.0F);
        // The minus turns camera y up into pixel y down.
        corners[i] =
            glm::vec2(camera.fx * point.x / point.z + camera.cx, -camera.fy * point.y / point.z + camera.cy);
    }
    return corners;
}

}  // namespace sheetlens
