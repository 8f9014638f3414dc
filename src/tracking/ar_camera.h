#pragma once

// The AR camera: the camera picture behind the scene and the projection that draws content at a
// target's pose over the marker in that picture.
//
// The picture fills the screen and keeps its aspect, so one of its sides is cropped; the projection
// is the pinhole camera the platform's tracker took the frame's poses with (ImageTracker::
// FrameIntrinsics: an estimated or a set lens) cropped the same way, so a point the tracker sees at
// pixel (u, v) of the picture is drawn where that pixel of the picture is drawn. Without a picture the
// screen itself is the frame.

#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/camera_geometry.h"
#include "platform/renderer.h"

namespace sheetlens {

class ARCameraView final : public ComponentOf<ARCameraView> {
  public:
    // Designer settings: the field of view over the picture's width when the platform has no tracker to
    // ask, and the depth range drawn, in scene units.
    float horizontalFieldOfView = 60;
    float nearPlane = 0.01F;
    float farPlane = 100;

    // Shows `frame` (RGBA8) as the camera picture from this frame on.
    void ShowFrame(const Image& frame);
    // No picture: the lens is covered or the camera has stopped.
    void ClearPicture();
    const std::shared_ptr<Texture>& picture() const { return m_picture; }

    // Camera space (+X right, +Y up, +Z forward) to clip space, for a screen of `screen` pixels.
    glm::mat4 Projection(ScreenSize screen) const;
    // The part of the picture the screen shows: u0, v0, u1, v1 (v = 0 is the picture's top row).
    glm::vec4 PictureCrop(ScreenSize screen) const;
    // The pinhole camera of a picture of `frame` pixels, which Projection draws with.
    CameraIntrinsics Intrinsics(ScreenSize frame) const;

  protected:
    // Shows this frame's camera frame, the one the trackers see; none while the camera is closed or
    // has ended.
    void Update() override;

  private:
    ScreenSize FrameSize(ScreenSize screen) const;
    std::shared_ptr<Texture> m_picture;  // null while there is no picture
};

}  // namespace sheetlens

namespace sheetlens {

// The outline of the image target it sits under (a child of the target): a debugging aid that shows
// where the tracker puts the marker. Drawn only while active and asked for by the designer setting
// `debugShowOutline`, just outside the marker's edges and lifted off its plane, so that it neither
// covers nor fights with content laid on the marker.
class TargetOutline final : public ComponentOf<TargetOutline> {
  public:
    // ---- Designer settings ----
    bool debugShowOutline = false;
    glm::vec4 color{0.2F, 0.9F, 0.4F, 1.0F};
    float lineWidth = 0.01F;  // of the target's width
};

}  // namespace sheetlens
