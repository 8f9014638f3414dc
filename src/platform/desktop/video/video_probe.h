#pragma once

// Whether bytes or a file hold a video the player shows: the player's own opening rules (containers,
// stream, decoder, picture sizes), then the first picture decoded.

#include <cstdint>
#include <span>
#include <string>

#include "platform/desktop/video/video_player_settings.h"
#include "platform/image.h"
#include "platform/result.h"
#include "platform/video_file_check.h"

namespace sheetlens {

struct VideoProbe {
    int width = 0;
    int height = 0;
    // 0 when the container does not say.
    double durationSeconds = 0.0;
    std::string codec;
    // The first picture as RGBA, scaled down to at most the asked side on its longer side; empty unless
    // asked for.
    Image firstPicture;
};

// An error that says what the player would refuse (no allowed container, no video stream, no decoder,
// a picture too large, no picture that decodes). Runs on the calling thread; the bytes are not kept.
// With `pictureSide` above 0 the probe keeps the first picture, at most that many pixels on a side.
Result<VideoProbe> ProbeVideo(std::span<const std::uint8_t> bytes, const VideoPlayerSettings& settings = {},
                              int pictureSide = 0);
// The same for the local file at `path`, read as the player reads it; errors name the file.
Result<VideoProbe> ProbeVideoFile(const std::string& path, const VideoPlayerSettings& settings = {},
                                  int pictureSide = 0);

// A downloaded file opens as a video when the player would show it: ProbeVideoFile with the player's
// settings.
class FfmpegVideoCheck final : public VideoFileCheck {
  public:
    explicit FfmpegVideoCheck(VideoPlayerSettings settings) : m_settings(settings) {}
    Status Check(const std::string& path) override;

  private:
    VideoPlayerSettings m_settings;
};

}  // namespace sheetlens
