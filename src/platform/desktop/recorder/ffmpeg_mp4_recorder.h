#pragma once

// One MP4 recording: H.264 video (libx264) and AAC audio muxed by libavformat.
//
// The main loop only hands frames over: CommitFrame moves the pixels into a bounded queue and returns;
// a worker thread scales, encodes and writes. When the worker falls behind and the queue is full, the
// frame is dropped and counted, never queued without limit. Frames are placed on the 30 fps grid by
// their timestamp (a frame for a slot that already has one is skipped), so the file plays at real speed
// whatever the app's frame rate. Audio is placed by its first timestamp and then by sample count.
//
// The file is written under a temp name beside its final one and renamed when finished; the completion
// handler then gets the final path, on the worker thread. Destroying the recorder without Close abandons
// the file (the temp file is removed, no completion).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"

namespace sheetlens {

// The recorders' worker threads. A worker outlives its recorder (the completion follows a Close even
// when the recorder is destroyed right after); its owner joins them all when it goes.
class RecorderThreads {
  public:
    RecorderThreads() = default;
    ~RecorderThreads() { JoinAll(); }
    RecorderThreads(const RecorderThreads&) = delete;
    RecorderThreads& operator=(const RecorderThreads&) = delete;

    void Add(std::thread thread);
    void JoinAll();

  private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

struct RecorderStats {
    std::uint64_t framesEncoded = 0;
    std::uint64_t framesDropped = 0;  // the queue was full
    std::uint64_t framesSkipped = 0;  // their 30 fps slot was taken already
    std::uint64_t samplesEncoded = 0;
};

class FfmpegMp4Recorder final : public Mp4Recorder {
  public:
    // The name its worker threads carry (in top, perf and the benchmarks' accounts).
    static constexpr const char* kWorkerThreadName = "recorder";

    struct Options {
        std::string preset = "ultrafast";
        int maxQueuedFrames = 3;
        // A file that could not be finished is removed; this keeps it under its temp name instead,
        // for a look at what was written.
        bool keepUnfinishedFiles = false;
    };

    // Opens the encoders and the temp file for `finalPath`. An error when the settings are refused (an odd
    // or empty size, no libx264) or the file cannot be created.
    static Result<std::unique_ptr<FfmpegMp4Recorder>> Create(const Mp4RecorderSettings& settings,
                                                             std::string finalPath,
                                                             CompletionHandler onComplete, Options options,
                                                             RecorderThreads& threads);
    ~FfmpegMp4Recorder() override;
    FfmpegMp4Recorder(const FfmpegMp4Recorder&) = delete;
    FfmpegMp4Recorder& operator=(const FfmpegMp4Recorder&) = delete;

    void CommitSamples(std::span<const float> samples, std::int64_t timestamp) override;
    void CommitFrame(Image frame, std::int64_t timestamp) override;
    void Close() override;
    void SetFailureHandler(FailureHandler onFailure) override;

    // Whether a frame stamped `timestamp` would fill a new slot of the frame grid: a frame source asks
    // before reading a frame back that would be skipped anyway.
    bool WantsFrameAt(std::int64_t timestamp) const;
    // The slot of the frame grid that a frame stamped `timestamp` falls in.
    std::int64_t SlotAt(std::int64_t timestamp) const;
    RecorderStats Stats() const;
    // Frames handed over and not yet encoded.
    int QueuedFrames() const;
    // The pixel memory of a frame already encoded (empty when there is none), for the next read-back to
    // fill instead of allocating.
    std::vector<std::uint8_t> TakeSpareFrameMemory();
    const Mp4RecorderSettings& settings() const;

    // Waits until the worker has written the file and called the completion (after Close). For tests and
    // benchmarks.
    void WaitUntilFinished();

  private:
    struct State;
    explicit FfmpegMp4Recorder(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

}  // namespace sheetlens
