#pragma once

#include <memory>
#include <string>

#include "platform/camera.h"
#include "platform/result.h"

namespace sheetlens {

// The browser's camera: getUserMedia (the rear camera on phones, the settings' size or the nearest)
// into a hidden video element, each frame drawn on a 2D canvas and copied into the wasm heap in one
// go. The browser asks the user first, so the stream starts after Open: until it does, frames are
// black at the asked size; once the browser refuses (permission denied, no camera, camera in use), the
// next frame is an error naming why, which ends the source as a missing webcam does on the desktop. A
// frame is taken every engine frame; when the camera has not delivered a new picture since, the last
// one comes again with the next index.
class BrowserCameraSource final : public CameraSource {
  public:
    static Result<std::unique_ptr<CameraSource>> Open(const CameraSettings& settings);
    ~BrowserCameraSource() override;
    BrowserCameraSource(const BrowserCameraSource&) = delete;
    BrowserCameraSource& operator=(const BrowserCameraSource&) = delete;

    Result<CameraFrame> NextFrame() override;

  private:
    BrowserCameraSource(int id, int width, int height);

    int m_id;
    int m_width;
    int m_height;
    std::int64_t m_index = 0;
    double m_firstTime = -1;
};

// The camera service's factory on the web: the browser's camera for CameraSourceKind::Webcam, the
// synthetic scene as on the desktop; no video files.
Result<std::unique_ptr<CameraSource>> OpenWebCameraSource(const CameraSettings& settings);

}  // namespace sheetlens
