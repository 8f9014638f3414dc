#pragma once

#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/desktop/video/video_player_settings.h"
#include "platform/video.h"

namespace sheetlens {

// The desktop video player as the app uses it: FfmpegVideoPlayer, loaded from the video module at the
// first Load, so that FFmpeg costs nothing to runs that play no video. Until then it is a player with
// nothing loaded. When the module cannot be loaded, the video fails like a file that cannot be opened:
// the error handler gets the loader's reason at the next Update. `audio` must outlive the player.
class LazyVideoPlayer final : public VideoPlayer {
  public:
    LazyVideoPlayer(VideoPlayerSettings settings, Audio* audio) : m_settings(settings), m_audio(audio) {}

    void SetPackedAlpha(bool packed) override;
    void Load(std::string_view fileUrl) override;
    void Play() override;
    void Stop() override;
    void Unload() override;
    int FrameWidth() const override { return m_real ? m_real->FrameWidth() : 0; }
    int FrameHeight() const override { return m_real ? m_real->FrameHeight() : 0; }
    const std::string& ErrorText() const override { return m_real ? m_real->ErrorText() : m_error; }
    bool SwapFrame(Image& frame) override { return m_real && m_real->SwapFrame(frame); }
    void SetFrameSizeHandler(FrameSizeHandler handler) override;
    void SetErrorHandler(ErrorHandler handler) override;
    void Update(double timeSeconds) override;

  private:
    bool Materialise();

    VideoPlayerSettings m_settings;
    Audio* m_audio;
    std::unique_ptr<VideoPlayer> m_real;
    bool m_tried = false;
    bool m_packedAlpha = false;
    FrameSizeHandler m_onFrameSize;
    ErrorHandler m_onError;
    // The loader's reason, reported once for the video that could not be loaded.
    std::string m_error;
    bool m_errorPending = false;
};

}  // namespace sheetlens
