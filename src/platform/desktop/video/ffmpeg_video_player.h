#pragma once

// The desktop video player: FFmpeg decodes a cached file on a worker thread into a small bounded queue
// of frames; the main loop shows the frame whose time has come by the engine's clock.
//
// Threads: one worker per loaded video, started by Load and joined by Unload (and by the next Load).
// It opens the file, decodes the whole sound track once (videos here are short cached clips), then
// decodes pictures, converts them to RGBA and queues them with their times. It shares with the main
// loop only the queue, a pool of spare frame buffers and the preparation result, all under one mutex;
// the main loop never waits on it except in lockstep pacing. Handlers, the audio source and the shown
// frame are touched on the main loop only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio.h"
#include "platform/desktop/video/video_player_settings.h"
#include "platform/video.h"

namespace sheetlens {

class FfmpegVideoPlayer final : public VideoPlayer {
  public:
    // `audio` plays the video's sound track and must outlive the player; null plays it silent.
    FfmpegVideoPlayer(VideoPlayerSettings settings, Audio* audio);
    ~FfmpegVideoPlayer() override;
    FfmpegVideoPlayer(const FfmpegVideoPlayer&) = delete;
    FfmpegVideoPlayer& operator=(const FfmpegVideoPlayer&) = delete;

    void SetPackedAlpha(bool packed) override { m_packedAlpha = packed; }
    // Only "file://" URLs are opened, through FFmpeg's file protocol alone and only as MP4/QuickTime,
    // Matroska/WebM or AVI: nothing named inside a file can make FFmpeg open anything else.
    void Load(std::string_view fileUrl) override;
    void Play() override;
    // Pauses: a later Play goes on from the frame shown (its sound comes back at the next loop).
    void Stop() override;
    void Unload() override;

    int FrameWidth() const override { return m_width; }
    int FrameHeight() const override { return m_height; }
    const std::string& ErrorText() const override { return m_error; }
    bool SwapFrame(Image& frame) override;
    void SetFrameSizeHandler(FrameSizeHandler handler) override { m_onFrameSize = std::move(handler); }
    void SetErrorHandler(ErrorHandler handler) override { m_onError = std::move(handler); }
    void Update(double timeSeconds) override;

    const VideoPlayerSettings& Settings() const { return m_settings; }
    // True while playing and once the whole file has been shown (never when looping).
    bool Ended() const { return m_ended; }
    // Frames decoded by the worker of the loaded video that the clock passed before they could be shown.
    std::uint64_t SkippedFrames() const { return m_skipped; }
    // Whether the loaded video has a sound track that plays with it.
    bool HasSound() const { return m_hasSound; }

  private:
    struct Shared;
    class Worker;

    void Report();
    void ShowDueFrames(double timeSeconds);

    VideoPlayerSettings m_settings;
    Audio* m_audio;
    std::unique_ptr<AudioSource> m_sound;
    bool m_packedAlpha = false;

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Worker> m_worker;
    FrameSizeHandler m_onFrameSize;
    ErrorHandler m_onError;

    std::string m_error;
    int m_width = 0;
    int m_height = 0;
    bool m_prepared = false;
    bool m_hasSound = false;
    bool m_playing = false;
    bool m_ended = false;
    // The clock: the video's own time is the engine's time minus this, while playing.
    bool m_clockRunning = false;
    double m_clockStart = 0;
    double m_pausedAt = 0;
    int m_shownLoop = -1;
    std::uint64_t m_skipped = 0;

    Image m_ready;
    bool m_hasReady = false;
};

}  // namespace sheetlens
