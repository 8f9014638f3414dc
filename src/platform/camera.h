#pragma once

// Camera frames for image tracking: a webcam, a video file or a synthetic source hands frames to the
// tracker, which the app feeds one frame per app frame before the tracker's Update.
//
// Pose convention, shared with the tracker: camera space has +X right, +Y up and +Z forward (the view
// direction), the camera at the origin. A target's own space has its origin at the picture's centre,
// +X towards the picture's right edge, +Z towards its top edge and +Y out of its printed face; the
// picture's width along X is the target's scale (its physical width), its height scale * h / w. A pose
// maps target space into camera space and carries no scale of its own.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// Where a synthetic source put a target in a frame, for measuring the tracker against the truth.
struct KnownTargetPose {
    // The target's name (ImageTarget::name).
    std::string name;
    // Where the picture's outer corners land in the frame (top-left, top-right, bottom-right, bottom-left).
    // Both in OpenCV pixel coordinates (x right, y down, pixel centres on whole numbers), so a picture of
    // width w and height h spans -0.5 .. w - 0.5 and -0.5 .. h - 0.5.
    std::array<glm::vec2, 4> corners{};
    // The target's pose in camera space (see the convention above) for the source's own field of view
    // and the target's scale; meaningful only when the source knows both.
    glm::mat4 pose{1.0F};
};

struct CameraFrame {
    // RGBA8, rows top to bottom.
    Image image;
    // Counts up from 0 per source.
    std::int64_t index = 0;
    // Seconds since the source's first frame (the capture time, or index / frame rate for files and
    // synthetic sources); the tracker's pose filter steps by its differences.
    double time = 0.0;
    // Empty for real cameras and video files.
    std::vector<KnownTargetPose> known;
};

// A source of camera frames. Owned by whoever pumps it (the app or a benchmark), on the main loop.
class CameraSource {
  public:
    virtual ~CameraSource() = default;

    // The next frame; an error when the source has ended (end of a video file) or the device failed.
    virtual Result<CameraFrame> NextFrame() = 0;
};

}  // namespace sheetlens
