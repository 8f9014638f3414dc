#include "platform/portable/tracking/pose_from_corners.h"

#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace sheetlens {

std::optional<glm::mat4> PoseFromCorners(const std::array<glm::vec2, 4>& corners, const TargetExtent& extent,
                                         const CameraIntrinsics& camera) {
    if (!IsFrontFacingConvex(corners) || !(extent.width > 0.0F) || !(extent.height > 0.0F)) {
        return std::nullopt;
    }
    // OpenCV's frames: the picture on z = 0 with y down its face, the camera with y down the frame.
    std::array<glm::vec2, 4> plane = TargetPlaneCorners(extent);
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
