#pragma once

// Video files decoded by FFmpeg (libavformat, libavcodec, libswscale), frame by frame, as RGBA8.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// Frames larger in either direction are refused before anything is allocated for them, as the video
// player refuses them.
inline constexpr int kMaxVideoFileFrameSide = 4096;

struct VideoFileFrame {
    // RGBA8, rows top to bottom.
    Image image;
    // Seconds since the file's first frame: from the frame's timestamp where it has one, else from its
    // number and the stream's frame rate.
    double time = 0.0;
};

class VideoFileReader {
  public:
    // The file's best video stream. Only local files are read: the name is never taken for a URL or an
    // FFmpeg protocol, and a playlist inside the file cannot reach the network. An error when the file
    // is missing, has no video stream or no decoder takes it, or when its frames are larger than
    // kMaxVideoFileFrameSide.
    static Result<VideoFileReader> Open(const std::filesystem::path& path);

    VideoFileReader(VideoFileReader&&) noexcept;
    VideoFileReader& operator=(VideoFileReader&&) noexcept;
    ~VideoFileReader();

    // The next frame in presentation order; nullopt once the file has ended; an error when the file
    // is damaged past the point where decoding can go on, or when a frame is larger than allowed.
    Result<std::optional<VideoFileFrame>> Next();
    bool AtEnd() const;
    // The stream's nominal frame rate; 0 when the file does not say.
    double FramesPerSecond() const;

  private:
    struct Decoder;
    explicit VideoFileReader(std::unique_ptr<Decoder> decoder);

    std::unique_ptr<Decoder> m_decoder;
};

}  // namespace sheetlens
