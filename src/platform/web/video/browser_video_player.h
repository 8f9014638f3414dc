#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/video.h"

namespace sheetlens {

struct BrowserVideoSettings {
    bool loop = true;
    // Play as soon as the video is prepared, without waiting for Play.
    bool autostart = false;
    // Gain of the video's sound, 0 to 1, once the user has tapped the page.
    float volume = 1.0F;
};

// Keeps the left half of an RGBA frame `width` pixels wide, with the right half's grey levels (green)
// as its alpha, as the desktop's player unpacks a packed-alpha video.
void UnpackAlpha(const std::vector<std::uint8_t>& full, int width, int height, Image& out);

// The cached video file played by an HTML video element (playsinline, muted until the first tap on
// the page, as the browsers allow autoplay only then) from a blob of its bytes. Each new video frame
// is drawn on a 2D canvas and copied into the heap in one go, into the Image that SwapFrame hands to
// the renderer's texture path. The element keeps its own time: Update polls it, no lockstep.
class BrowserVideoPlayer final : public VideoPlayer {
  public:
    explicit BrowserVideoPlayer(BrowserVideoSettings settings);
    ~BrowserVideoPlayer() override;
    BrowserVideoPlayer(const BrowserVideoPlayer&) = delete;
    BrowserVideoPlayer& operator=(const BrowserVideoPlayer&) = delete;

    void SetPackedAlpha(bool packed) override { m_packedAlpha = packed; }
    void Load(std::string_view fileUrl) override;
    void Play() override;
    void Stop() override;
    void Unload() override;
    int FrameWidth() const override { return m_width; }
    int FrameHeight() const override { return m_height; }
    const std::string& ErrorText() const override { return m_error; }
    bool SwapFrame(Image& frame) override;
    void SetFrameSizeHandler(FrameSizeHandler handler) override { m_onFrameSize = std::move(handler); }
    void SetErrorHandler(ErrorHandler handler) override { m_onError = std::move(handler); }
    void Update(double timeSeconds) override;

  private:
    void Fail(std::string error);

    BrowserVideoSettings m_settings;
    bool m_packedAlpha = false;
    bool m_loadedPacked = false;
    int m_id = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_prepared = false;
    bool m_playing = false;
    bool m_failed = false;
    std::string m_error;
    // The full packed frame; the buffer the next frame is drawn into.
    std::vector<std::uint8_t> m_scratch;
    std::vector<std::uint8_t> m_spare;
    FrameSizeHandler m_onFrameSize;
    ErrorHandler m_onError;
};

}  // namespace sheetlens
