#include "platform/desktop/opencv_tracking_pose.h"

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace sheetlens {
namespace {

constexpr float kPi = 3.14159265358979F;

// Target-space corners (x, z on the target's plane) in the order of the picture's corners.
std::array<glm::vec2, 4> PlaneCorners(const TargetExtent& extent) {
    float halfWidth = extent.width * 0.5F;
    float halfHeight = extent.height * 0.5F;
    return {glm::vec2(-halfWidth, halfHeight), glm::vec2(halfWidth, halfHeight),
            glm::vec2(halfWidth, -halfHeight), glm::vec2(-halfWidth, -halfHeight)};
}

float Cross(const glm::vec2& a, const glm::vec2& b) {
    return a.x * b.y - a.y * b.x;
}

// Clockwise on the screen (y down) and convex: the picture's front faces the camera.
bool IsFrontFacingConvex(const std::array<glm::vec2, 4>& corners) {
    for (int i = 0; i < 4; ++i) {
        const glm::vec2& a = corners[i];
        const glm::vec2& b = corners[(i + 1) % 4];
        const glm::vec2& c = corners[(i + 2) % 4];
        if (!(Cross(b - a, c - b) > 0.0F)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CameraIntrinsics CameraIntrinsics::FromHorizontalFov(int width, int height, float horizontalFovDegrees) {
    float halfAngle = horizontalFovDegrees * 0.5F * kPi / 180.0F;
    float focal = static_cast<float>(width) * 0.5F / std::tan(halfAngle);
    return {focal, focal, (static_cast<float>(width) - 1.0F) * 0.5F,
            (static_cast<float>(height) - 1.0F) * 0.5F};
}

TargetExtent TargetExtent::Of(int pictureWidth, int pictureHeight, float scale) {
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return {scale, scale};
    }
    return {scale, scale * static_cast<float>(pictureHeight) / static_cast<float>(pictureWidth)};
}

std::array<glm::vec2, 4> ProjectTargetCorners(const glm::mat4& pose, const TargetExtent& extent,
                                              const CameraIntrinsics& camera) {
    std::array<glm::vec2, 4> plane = PlaneCorners(extent);
    std::array<glm::vec2, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
        glm::vec4 point = pose * glm::vec4(plane[i].x, 0.0F, plane[i].y, 1.0F);
        corners[i] =
            glm::vec2(camera.fx * point.x / point.z + camera.cx, -camera.fy * point.y / point.z + camera.cy);
    }
    return corners;
}

std::optional<glm::mat4> PoseFromCorners(const std::array<glm::vec2, 4>& corners, const TargetExtent& extent,
                                         const CameraIntrinsics& camera) {
    if (!IsFrontFacingConvex(corners) || !(extent.width > 0.0F) || !(extent.height > 0.0F)) {
        return std::nullopt;
    }
    // OpenCV's frames: the picture on z = 0 with y down its face, the camera with y down the frame.
    std::array<glm::vec2, 4> plane = PlaneCorners(extent);
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    for (std::size_t i = 0; i < 4; ++i) {
        objectPoints.emplace_back(plane[i].x, -plane[i].y, 0.0F);
        imagePoints.emplace_back(corners[i].x, corners[i].y);
    }
    cv::Matx33d cameraMatrix(camera.fx, 0.0, camera.cx, 0.0, camera.fy, camera.cy, 0.0, 0.0, 1.0);
    cv::Vec3d rvec;
    cv::Vec3d tvec;
    if (!cv::solvePnP(objectPoints, imagePoints, cameraMatrix, cv::noArray(), rvec, tvec, false,
                      cv::SOLVEPNP_IPPE) ||
        !(tvec[2] > 0.0)) {
        return std::nullopt;
    }
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    // pose = B * [R | t] * A, where A takes target space to OpenCV's object frame (x, -z, -y) and B flips
    // the camera's y; both frames are left-handed, so the result is a proper rotation.
    cv::Matx33d toObject(1, 0, 0, 0, 0, -1, 0, -1, 0);
    cv::Matx33d flipY(1, 0, 0, 0, -1, 0, 0, 0, 1);
    cv::Matx33d r = flipY * rotation * toObject;
    cv::Vec3d t = flipY * tvec;
    glm::mat4 pose(1.0F);
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            pose[col][row] = static_cast<float>(r(row, col));
        }
        pose[3][col] = static_cast<float>(t[col]);
    }
    return pose;
}

}  // namespace sheetlens
