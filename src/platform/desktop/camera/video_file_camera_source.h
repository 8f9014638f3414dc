#pragma once

// Camera frames from a video file: one frame per call, as fast as the caller asks, whatever the file's
// frame rate.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/camera.h"
#include "platform/desktop/camera/video_file_reader.h"

namespace sheetlens {

class VideoFileCameraSource final : public CameraSource {
  public:
    // An error when the file is missing or no decoder takes it (see VideoFileReader::Open).
    static Result<std::unique_ptr<VideoFileCameraSource>> Open(const std::filesystem::path& path);

    // Frame times come from the file's timestamps, counted from the first frame. After the last frame,
    // "end of video PATH".
    Result<CameraFrame> NextFrame() override;

  private:
    VideoFileCameraSource(VideoFileReader reader, std::string description);

    VideoFileReader m_reader;
    std::string m_description;
    std::int64_t m_index = 0;
};

}  // namespace sheetlens
