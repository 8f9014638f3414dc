#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/unexpected_call_log.h"
#include "platform/video.h"
#include "platform/video_file_check.h"

namespace sheetlens {

// How a scripted video file behaves in SimVideoPlayer.
struct SimVideo {
    int width = 0;
    int height = 0;
    // The Update after Load (counting from 1) in which the video is prepared and its frame size reported;
    // values below 1 count as 1.
    int framesUntilPrepared = 1;
    // False: the file cannot be opened and the player never prepares it.
    bool opens = true;

    static SimVideo Prepared(int width, int height, int framesUntilPrepared = 1) {
        return {width, height, framesUntilPrepared, true};
    }
    static SimVideo Unopenable() { return {0, 0, 1, false}; }
};

// A player that decodes nothing: a scripted file is prepared after its number of frames, then reports
// its frame size once and, while playing, shows a blank frame of that size. A file scripted as
// unopenable reports "cannot open" once. Loading an unscripted URL is noted as unexpected and prepares
// nothing.
class SimVideoPlayer final : public VideoPlayer {
  public:
    void Script(std::string fileUrl, SimVideo video) { m_script.insert_or_assign(std::move(fileUrl), video); }
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }

    void SetPackedAlpha(bool packed) override { m_packedAlpha = packed; }
    void Load(std::string_view fileUrl) override;
    void Play() override;
    void Stop() override;
    void Unload() override;
    int FrameWidth() const override { return m_prepared ? m_video.width : 0; }
    int FrameHeight() const override { return m_prepared ? m_video.height : 0; }
    const std::string& ErrorText() const override { return m_error; }
    bool SwapFrame(Image& frame) override;
    void SetFrameSizeHandler(FrameSizeHandler handler) override { m_onFrameSize = std::move(handler); }
    void SetErrorHandler(ErrorHandler handler) override { m_onError = std::move(handler); }
    void Update(double timeSeconds) override;

    // "Load <url>", "Play", "Stop", "Unload", in order.
    const std::vector<std::string>& Calls() const { return m_calls; }
    // The URL loaded now; empty when nothing is.
    const std::string& LoadedUrl() const { return m_url; }
    bool IsPrepared() const { return m_prepared; }
    // The packed-alpha setting of the loaded video.
    bool PackedAlpha() const { return m_loadedPackedAlpha; }
    // Frames handed out by SwapFrame since the player was made.
    std::uint64_t FramesTaken() const { return m_framesTaken; }
    bool IsPlaying() const { return m_playing; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    std::map<std::string, SimVideo, std::less<>> m_script;
    FrameSizeHandler m_onFrameSize;
    ErrorHandler m_onError;
    std::string m_error;
    bool m_packedAlpha = false;
    bool m_loadedPackedAlpha = false;
    bool m_frameIsNew = false;
    std::uint64_t m_framesTaken = 0;
    std::string m_url;
    SimVideo m_video;
    bool m_loaded = false;
    bool m_prepared = false;
    bool m_playing = false;
    int m_framesSinceLoad = 0;
    std::optional<Image> m_frame;
    std::uint64_t m_frameNumber = 0;
    std::vector<std::string> m_calls;
    UnexpectedCallLog m_unexpected;
};

// Accepts every file as a video unless told otherwise; records what it was asked about.
class SimVideoCheck final : public VideoFileCheck {
  public:
    // A file whose contents are exactly `contents` does not open as a video.
    void RefuseContents(std::string contents) { m_refused.push_back(std::move(contents)); }

    Status Check(const std::string& path) override {
        m_checked.push_back(path);
        std::ifstream in(path, std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            return Error{"cannot read " + path};
        }
        for (const std::string& refused : m_refused) {
            if (contents == refused) {
                return Error{"not a video"};
            }
        }
        return {};
    }

    const std::vector<std::string>& CheckedPaths() const { return m_checked; }

  private:
    std::vector<std::string> m_refused;
    std::vector<std::string> m_checked;
};

}  // namespace sheetlens
