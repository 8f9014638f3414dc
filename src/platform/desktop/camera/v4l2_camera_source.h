#pragma once

// Camera frames from a webcam through Video4Linux2: memory-mapped streaming of YUYV or Motion-JPEG
// frames, converted to RGBA8.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/camera.h"

namespace sheetlens {

class V4l2CameraSource final : public CameraSource {
  public:
    // /dev/video<device>, asked for `width` x `height`; it may deliver another size, which the frames
    // then have. YUYV is taken where the device offers it, Motion-JPEG otherwise. An error names the
    // device ("camera N") and why: no such device, not a capture device, no format we read.
    static Result<std::unique_ptr<V4l2CameraSource>> Open(int device, int width = 640, int height = 480);

    ~V4l2CameraSource() override;
    V4l2CameraSource(const V4l2CameraSource&) = delete;
    V4l2CameraSource& operator=(const V4l2CameraSource&) = delete;

    // Waits for the device's next frame (at most two seconds). Frame times come from the driver's
    // capture timestamps, counted from the first frame. An error when the device stops delivering.
    Result<CameraFrame> NextFrame() override;

  private:
    struct Device;
    explicit V4l2CameraSource(std::unique_ptr<Device> device);
    Result<CameraFrame> TakeFrame();

    std::unique_ptr<Device> m_device;
};

}  // namespace sheetlens
