#pragma once

// Camera frames from OpenCV's video input: a webcam (V4L2) or a video file (FFmpeg), converted to RGBA.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/camera.h"

namespace sheetlens {

class VideoCaptureCameraSource final : public CameraSource {
  public:
    // The device asked for `width` x `height`; it may deliver another size, which the frames then have.
    // An error when the device cannot be opened.
    static Result<std::unique_ptr<VideoCaptureCameraSource>> OpenWebcam(int device, int width = 640,
                                                                        int height = 480);
    // One frame per call, as fast as the caller asks, whatever the file's frame rate. An error when the
    // file is missing or no decoder takes it.
    static Result<std::unique_ptr<VideoCaptureCameraSource>> OpenFile(const std::filesystem::path& path);

    ~VideoCaptureCameraSource() override;

    // Frame times come from the capture's timestamps, counted from the first frame; where a backend has
    // none, from the index and the frame rate. After the last frame of a file, "end of video" errors; a
    // webcam that stops delivering errors too.
    Result<CameraFrame> NextFrame() override;

  private:
    struct Capture;
    enum class Kind : std::uint8_t { Webcam, VideoFile };

    VideoCaptureCameraSource(std::unique_ptr<Capture> capture, Kind kind, std::string description);

    std::unique_ptr<Capture> m_capture;
    Kind m_kind;
    // What the error lines name: the device or the file.
    std::string m_description;
    std::int64_t m_index = 0;
    // The first frame's timestamp in milliseconds, once read.
    double m_firstMilliseconds = -1.0;
};

}  // namespace sheetlens
