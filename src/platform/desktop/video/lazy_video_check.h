#pragma once

#include <memory>
#include <string>

#include "platform/desktop/video/video_player_settings.h"
#include "platform/video_file_check.h"

namespace sheetlens {

// The check that a downloaded file opens as a video, as the app uses it: the container signature
// first, which turns away error pages and other files without loading FFmpeg, then the player's own
// probe (FfmpegVideoCheck) from the video module, loaded at the first file that passes. When the
// module cannot be loaded, no video plays either: every file is then refused with the loader's reason.
class LazyVideoCheck final : public VideoFileCheck {
  public:
    explicit LazyVideoCheck(VideoPlayerSettings settings) : m_settings(settings) {}

    Status Check(const std::string& path) override;

  private:
    VideoPlayerSettings m_settings;
    SignatureVideoCheck m_signature;
    std::unique_ptr<VideoFileCheck> m_real;
    bool m_tried = false;
    std::string m_loadError;
};

}  // namespace sheetlens
