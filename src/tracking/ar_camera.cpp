/*
 * Each Update copies the camera service's frame into one reused texture, or drops that texture
 * when no frame comes. Projection and PictureCrop both take their crop from FrameSize and
 * Overscan, so content and picture stay aligned only when both are given the same screen size.
 */
#include "tracking/ar_camera.h"

#include <algorithm>

#include "platform/camera.h"
#include "platform/camera_geometry.h"
#include "platform/tracking.h"

namespace sheetlens {

namespace {

// How much the picture is enlarged past the screen along each axis: (1, >= 1) or (>= 1, 1).
glm::vec2 Overscan(ScreenSize frame, ScreenSize screen) {
    // Sizes below 1 count as 1, which keeps the divisions finite. The larger ratio wins so that no
    // edge is left bare: a 640x480 frame on a 1920x1080 screen scales by 3, giving (1, 1.333).
    const float sw = static_cast<float>(std::max(screen.width, 1));
    const float sh = static_cast<float>(std::max(screen.height, 1));
    const float fw = static_cast<float>(std::max(frame.width, 1));
    const float fh = static_cast<float>(std::max(frame.height, 1));
    const float scale = std::max(sw / fw, sh / fh);
    return {fw * scale / sw, fh * scale / sh};
}

}  // namespace

void ARCameraView::ShowFrame(const Image& frame) {
    // Later frames replace the pixels of the same texture, so a pointer from picture() stays
    // current until ClearPicture; the next frame then makes a new one.
    if (m_picture == nullptr) {
        m_picture = std::make_shared<Texture>();
        m_picture->name = "CameraPicture";
    }
    m_picture->Replace(frame);
}

void ARCameraView::ClearPicture() {
    m_picture.reset();
}

void ARCameraView::Update() {
    CameraService* camera = platform().camera.get();
    const CameraFrame* frame =
        camera != nullptr ? camera->Frame(static_cast<std::int64_t>(engine().time().frameCount)) : nullptr;
    if (frame != nullptr) {
        ShowFrame(frame->image);
    } else {
        ClearPicture();
    }
}

ScreenSize ARCameraView::FrameSize(ScreenSize screen) const {
    if (m_picture != nullptr && !m_picture->image.empty()) {
        return {m_picture->width(), m_picture->height()};
    }
    return screen;
}

CameraIntrinsics ARCameraView::Intrinsics(ScreenSize frame) const {
    // The lens the tracker took this frame's poses with: drawn with another, content misses the marker.
    if (const ImageTracker* tracker = platform().tracker.get()) {
        return tracker->FrameIntrinsics(frame.width, frame.height);
    }
    return CameraIntrinsics::FromHorizontalFov(frame.width, frame.height, horizontalFieldOfView);
}

glm::mat4 ARCameraView::Projection(ScreenSize screen) const {
    const ScreenSize frame = FrameSize(screen);
    const CameraIntrinsics k = Intrinsics(frame);
    const float w = static_cast<float>(std::max(frame.width, 1));
    const float h = static_cast<float>(std::max(frame.height, 1));
    const glm::vec2 crop = Overscan(frame, screen);
    // Pixel centres sit on whole numbers, so pixel u spans u - 0.5 .. u + 0.5 of the frame's 0 .. w.
    const float n = nearPlane;
    const float f = farPlane;
    glm::mat4 p(0.0F);
    p[0][0] = 2.0F * k.fx / w * crop.x;
    // The half pixel centres the lens: cx = 319.5 with w = 640 gives no shift. The row below flips
    // the sign because v grows downwards and clip Y upwards.
    p[2][0] = (2.0F * (k.cx + 0.5F) / w - 1.0F) * crop.x;
    p[1][1] = 2.0F * k.fy / h * crop.y;
    p[2][1] = (1.0F - 2.0F * (k.cy + 0.5F) / h) * crop.y;
    // After the divide by w, which is the camera-space Z, nearPlane lands on -1 and farPlane on 1;
    // the two must differ.
    p[2][2] = (f + n) / (f - n);
    p[3][2] = -2.0F * f * n / (f - n);
    p[2][3] = 1.0F;
    return p;
}

glm::vec4 ARCameraView::PictureCrop(ScreenSize screen) const {
    const glm::vec2 crop = Overscan(FrameSize(screen), screen);
    // An overscan of 1.333 shows 0.75 of that axis, centred: 0.125 to 0.875.
    const glm::vec2 shown = 1.0F / crop;
    const glm::vec2 start = (glm::vec2(1.0F) - shown) * 0.5F;
    return {start.x, start.y, start.x + shown.x, start.y + shown.y};
}

}  // namespace sheetlens
