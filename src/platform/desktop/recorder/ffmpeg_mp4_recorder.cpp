/*
 * Encodes RGBA frames and float samples into an MP4 with H.264 and AAC on a worker thread, and
 * gives the file its final name only once it is complete. Create opens the encoders and the file
 * on the caller's thread and then starts the worker. CommitFrame and CommitSamples only queue
 * under the mutex; Run takes from the queues and encodes with the mutex released. Close lets the
 * worker drain the queues and finish the file, while destroying the recorder without Close
 * discards it. Recorder and worker share the State through a shared_ptr, so either may go first.
 */
#include "platform/desktop/recorder/ffmpeg_mp4_recorder.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"

namespace sheetlens {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Encoded frames' pixel memory kept for reuse: one being filled and one on its way are all a steady
// recording needs.
constexpr std::size_t kMaxSpareFrameMemory = 2;

}  // namespace

void RecorderThreads::Add(std::thread thread) {
    std::lock_guard lock(m_mutex);
    m_threads.push_back(std::move(thread));
}

void RecorderThreads::JoinAll() {
    // The list is taken out under the lock and joined outside it, so Add never waits for a
    // recording to finish. A thread added after the swap is left for the next call.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

// Everything a recording needs, kept apart from the recorder object so that the worker can finish
// the file after that object is gone. The settings, options, paths and onComplete are set before
// the worker starts and not changed afterwards, which is why they are read without the mutex.
struct FfmpegMp4Recorder::State {
    Mp4RecorderSettings settings;
    Options options;
    std::string finalPath;
    std::string tempPath;
    CompletionHandler onComplete;
    FailureHandler onFailure;  // under the mutex

    // ---- Owned by the worker once it runs ----
    AVFormatContext* format = nullptr;
    AvCodecContextPtr video;
    AvCodecContextPtr audio;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    AvFramePtr videoFrame;
    AvFramePtr audioFrame;
    AvPacketPtr packet;
    // Counted in samples, as the audio time base is 1 / sampleRate.
    std::int64_t audioNextPts = 0;
    bool failed = false;
    std::string failure;  // the first reason, when one is known

    // ---- Shared, under the mutex ----
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedSignal;
    struct QueuedFrame {
        Image image;
        std::int64_t slot = 0;
    };
    std::deque<QueuedFrame> frames;
    std::vector<std::vector<std::uint8_t>> spareMemory;
    std::vector<float> samples;       // waiting for the encoder, mono or interleaved
    std::int64_t audioStartPts = -1;  // from the first buffer's timestamp
    // The newest slot queued so far; -1 lets slot 0 be taken first.
    std::int64_t lastSlot = -1;
    bool closing = false;
    // Set only by the destructor, and only when Close was not called: closing means finish the
    // file, abandoned means throw it away.
    bool abandoned = false;
    bool finished = false;
    RecorderStats stats;

    ~State() {
        sws_freeContext(scaler);
        if (format != nullptr) {
            // Finish and a failed Create have already closed the file and left pb null; this
            // closes it for an abandoned recording.
            if ((format->oformat->flags & AVFMT_NOFILE) == 0 && format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // The frame number nearest to a timestamp in nanoseconds, with negative times counted as 0. At
    // 30 frames a second, 40 ms is 1.2 frames and gives slot 1, while 50 ms is 1.5 and rounds up
    // to slot 2. It reads only the settings, so it needs no lock.
    std::int64_t SlotOf(std::int64_t timestamp) const {
        return (std::max<std::int64_t>(timestamp, 0) * settings.frameRate + kNanosecondsPerSecond / 2) /
               kNanosecondsPerSecond;
    }

    Status Open();
    void Run();
    bool WritePackets(AVCodecContext* codec, AVStream* stream, std::int64_t duration);
    bool EncodeVideo(const QueuedFrame& frame);
    bool EncodeAudio(std::vector<float>& pending, bool flush);
    void Finish();
    // Keeps the first reason, since later errors tend to be consequences of it.
    void NoteFailure(std::string text) {
        if (failure.empty()) {
            failure = std::move(text);
        }
    }
};

// Sets up muxer, encoders, reusable frames and file in that order, so that unsupported settings or
// a lacking encoder are reported before anything is created on disk. It may return with the State
// half built; Create and ~State clean up.
Status FfmpegMp4Recorder::State::Open() {
    const Mp4RecorderSettings& s = settings;
    if (s.width <= 0 || s.height <= 0 || s.width % 2 != 0 || s.height % 2 != 0) {
        return Error{
            fmt::format("H.264 takes only even, positive frame sizes, not {} x {}", s.width, s.height)};
    }
    // Only mono passes, which is why EncodeAudio fills a single plane.
    if (s.frameRate <= 0 || s.videoBitrate <= 0 || (s.audio && (s.sampleRate <= 0 || s.channelCount != 1))) {
        return Error{"unsupported recording settings"};
    }
    int code = avformat_alloc_output_context2(&format, nullptr, "mp4", tempPath.c_str());
    if (code < 0 || format == nullptr) {
        return Error{"cannot set up an MP4 file: " + AvErrorText(code)};
    }
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        return Error{"this FFmpeg has no libx264 encoder"};
    }
    video.reset(avcodec_alloc_context3(h264));
    video->width = s.width;
    video->height = s.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so a slot number serves directly as the frame's pts.
    video->time_base = AVRational{1, s.frameRate};
    video->framerate = AVRational{s.frameRate, 1};
    video->bit_rate = s.videoBitrate;
    // The interval is in seconds: 2 at 30 frames a second puts at most 60 frames between
    // keyframes. An interval of 0 makes every frame a keyframe.
    video->gop_size = std::max(1, s.keyframeInterval * s.frameRate);
    video->keyint_min = video->gop_size;
    video->thread_count = 1;
    av_opt_set(video->priv_data, "preset", options.preset.c_str(), 0);
    av_opt_set(video->priv_data, "tune", "zerolatency", 0);
    // MP4 stores the codec parameters in its own header, not in the stream. The flag has to be set
    // before avcodec_open2, which then produces them as extradata.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((code = avcodec_open2(video.get(), h264, nullptr)) < 0) {
        return Error{"cannot open the H.264 encoder: " + AvErrorText(code)};
    }
    videoStream = avformat_new_stream(format, nullptr);
    videoStream->time_base = video->time_base;
    // Copied after the encoder is opened, because only then does the context hold the extradata
    // the header needs.
    avcodec_parameters_from_context(videoStream->codecpar, video.get());

    if (s.audio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) {
            return Error{"this FFmpeg has no AAC encoder"};
        }
        audio.reset(avcodec_alloc_context3(aac));
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = s.sampleRate;
        av_channel_layout_default(&audio->ch_layout, s.channelCount);
        audio->bit_rate = 128000;
        audio->time_base = AVRational{1, s.sampleRate};
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if ((code = avcodec_open2(audio.get(), aac, nullptr)) < 0) {
            return Error{"cannot open the AAC encoder: " + AvErrorText(code)};
        }
        audioStream = avformat_new_stream(format, nullptr);
        audioStream->time_base = audio->time_base;
        avcodec_parameters_from_context(audioStream->codecpar, audio.get());
        audioFrame.reset(av_frame_alloc());
        audioFrame->format = AV_SAMPLE_FMT_FLTP;
        audioFrame->sample_rate = s.sampleRate;
        av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
        // An encoder that reports a frame size of 0 accepts any count, so 1024 is used then.
        audioFrame->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
        if ((code = av_frame_get_buffer(audioFrame.get(), 0)) < 0) {
            return Error{"cannot allocate audio frames: " + AvErrorText(code)};
        }
    }
    videoFrame.reset(av_frame_alloc());
    videoFrame->format = AV_PIX_FMT_YUV420P;
    videoFrame->width = s.width;
    videoFrame->height = s.height;
    if ((code = av_frame_get_buffer(videoFrame.get(), 0)) < 0) {
        return Error{"cannot allocate video frames: " + AvErrorText(code)};
    }
    packet.reset(av_packet_alloc());
    if ((code = avio_open(&format->pb, tempPath.c_str(), AVIO_FLAG_WRITE)) < 0) {
        return Error{"cannot create " + tempPath + ": " + AvErrorText(code)};
    }
    // Writing the header may replace the streams' time bases with ones the muxer prefers;
    // WritePackets therefore rescales to stream->time_base instead of assuming the value set
    // above.
    if ((code = avformat_write_header(format, nullptr)) < 0) {
        return Error{"cannot write the MP4 header: " + AvErrorText(code)};
    }
    return Status::Ok();
}

// Moves every packet the encoder has ready into the file. `duration` is in the codec's time base:
// 1 for a video frame, the sample count for an audio frame. Running out of packets is success,
// whether the encoder wants more input (EAGAIN) or has been flushed (EOF).
bool FfmpegMp4Recorder::State::WritePackets(AVCodecContext* codec, AVStream* stream, std::int64_t duration) {
    while (true) {
        const int code = avcodec_receive_packet(codec, packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            return true;
        }
        if (code < 0) {
            return false;
        }
        // libx264 leaves the duration at 0, which would shorten the track by a frame.
        if (packet->duration == 0) {
            packet->duration = duration;
        }
        // From codec ticks to stream ticks: with 1/30 and 1/15360, pts 2 becomes 1024.
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The call takes over the packet's data and leaves the packet blank, so it can be reused
        // without an unref. Interleaving orders the audio and video packets by time.
        if (const int code = av_interleaved_write_frame(format, packet.get()); code < 0) {
            NoteFailure("cannot write " + tempPath + ": " + AvErrorText(code));
            return false;
        }
    }
}

// Scales one picture to the recording's size, converts it to YUV 4:2:0 and encodes it at its slot.
// False means the recording has failed for good.
bool FfmpegMp4Recorder::State::EncodeVideo(const QueuedFrame& frame) {
    const Image& image = frame.image;
    // The size check keeps sws_scale from reading past the end of a pixel buffer shorter than its
    // dimensions claim.
    if (image.format != PixelFormat::Rgba8 || image.empty() ||
        image.pixels.size() <
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return true;  // nothing to show; the slot stays empty
    }
    // Returns the same context while the picture size stays the same and replaces it when the size
    // changes, so pictures of differing sizes can follow one another.
    scaler =
        sws_getCachedContext(scaler, image.width, image.height, AV_PIX_FMT_RGBA, settings.width,
                             settings.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (scaler == nullptr || av_frame_make_writable(videoFrame.get()) < 0) {
        return false;
    }
    const std::uint8_t* source[1] = {image.pixels.data()};
    const int stride[1] = {image.width * 4};
    sws_scale(scaler, source, stride, 0, image.height, videoFrame->data, videoFrame->linesize);
    videoFrame->pts = frame.slot;
    return avcodec_send_frame(video.get(), videoFrame.get()) >= 0 &&
           WritePackets(video.get(), videoStream, 1);
}

// Encodes `pending` in whole frames and leaves the rest for the next call, unless `flush` asks for
// that too. With frames of 1024, 2500 samples make two frames and leave 452; a flush sends those
// with 572 zeros after them.
bool FfmpegMp4Recorder::State::EncodeAudio(std::vector<float>& pending, bool flush) {
    const auto frameSize = static_cast<std::size_t>(audioFrame->nb_samples);
    std::size_t used = 0;
    while (pending.size() - used >= frameSize || (flush && pending.size() > used)) {
        const std::size_t count = std::min(frameSize, pending.size() - used);
        if (av_frame_make_writable(audioFrame.get()) < 0) {
            return false;
        }
        auto* plane = reinterpret_cast<float*>(audioFrame->data[0]);
        std::copy_n(pending.data() + used, count, plane);
        std::fill(plane + count, plane + frameSize, 0.0F);  // a short last frame is padded with silence
        audioFrame->pts = audioNextPts;
        audioNextPts += static_cast<std::int64_t>(frameSize);
        used += count;
        {
            std::lock_guard lock(mutex);
            // Counts real samples only, not the padding.
            stats.samplesEncoded += count;
        }
        if (avcodec_send_frame(audio.get(), audioFrame.get()) < 0 ||
            !WritePackets(audio.get(), audioStream, static_cast<std::int64_t>(frameSize))) {
            return false;
        }
    }
    // Erased once after the loop, so the remainder is moved to the front a single time.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

// The worker's loop. Each pass takes at most one frame and all waiting samples under the mutex,
// then encodes without it, so committing threads wait only for the short hand-over.
void FfmpegMp4Recorder::State::Run() {
    std::vector<float> pending;
    while (true) {
        std::optional<QueuedFrame> frame;
        bool closingNow = false;
        {
            std::unique_lock lock(mutex);
            // Fewer than 1024 samples do not wake the worker by themselves; they go along with the
            // next frame or with the close.
            wake.wait(lock,
                      [&] { return abandoned || closing || !frames.empty() || samples.size() >= 1024; });
            // Checked before the queues, so that whatever is still waiting is dropped unencoded.
            if (abandoned) {
                break;
            }
            if (!frames.empty()) {
                frame = std::move(frames.front());
                frames.pop_front();
            }
            // The first buffer's time sets where the sound starts. Once a frame is encoded
            // audioNextPts is above 0 and this no longer applies, so the sound then runs on
            // without gaps.
            if (audioStartPts >= 0 && audioNextPts == 0) {
                audioNextPts = audioStartPts;
            }
            pending.insert(pending.end(), samples.begin(), samples.end());
            samples.clear();
            // True only in a pass that took no frame. With two frames queued at Close, two passes
            // encode them and a third finishes. Commits are refused after Close, so `pending` then
            // holds the last samples.
            closingNow = closing && frames.empty() && !frame;
        }
        // After a failure the loop goes on emptying the frame queue without encoding, and the
        // failure is reported from Finish once the recorder is closed.
        if (!failed && frame) {
            failed = !EncodeVideo(*frame);
            std::lock_guard lock(mutex);
            ++stats.framesEncoded;
            if (spareMemory.size() < kMaxSpareFrameMemory && !frame->image.pixels.empty()) {
                // Only the pixel memory is kept, for TakeSpareFrameMemory to hand back to the
                // caller.
                spareMemory.push_back(std::move(frame->image.pixels));
            }
        }
        if (!failed && audio) {
            failed = !EncodeAudio(pending, closingNow);
        }
        if (closingNow) {
            Finish();
            return;
        }
    }
    // Abandoned: no file (neither the part written nor the name taken for it), no completion.
    std::error_code ignored;
    // The file is still open here; Linux allows removing it, and ~State closes it.
    std::filesystem::remove(tempPath, ignored);
    std::filesystem::remove(finalPath, ignored);
    std::lock_guard lock(mutex);
    finished = true;
    finishedSignal.notify_all();
}

// Flushes the encoders, completes and closes the file, renames it, and calls one of the handlers.
// Each step runs only if those before it succeeded, except the close, which is always done.
void FfmpegMp4Recorder::State::Finish() {
    if (!failed) {
        // A null frame tells the encoder that no more input comes, so that WritePackets gets what
        // it still holds.
        avcodec_send_frame(video.get(), nullptr);
        failed = !WritePackets(video.get(), videoStream, 1);
    }
    if (!failed && audio) {
        avcodec_send_frame(audio.get(), nullptr);
        failed = !WritePackets(audio.get(), audioStream, audioFrame->nb_samples);
    }
    if (!failed) {
        // The trailer writes the index of the MP4, without which players cannot read the file.
        if (const int code = av_write_trailer(format); code < 0) {
            failed = true;
            NoteFailure("cannot write " + tempPath + ": " + AvErrorText(code));
        }
    }
    // The last buffered bytes go out at the close: a full disk may show only here.
    const int pending = format->pb != nullptr ? format->pb->error : 0;
    const int closed = avio_closep(&format->pb);
    if (!failed && (pending < 0 || closed < 0)) {
        failed = true;
        NoteFailure("cannot write " + tempPath + ": " + AvErrorText(pending < 0 ? pending : closed));
    }
    std::error_code error;
    if (!failed) {
        // Both names are in the same folder, so the rename replaces finalPath in one step and no
        // half-written file shows under that name.
        std::filesystem::rename(tempPath, finalPath, error);
        if (error) {
            failed = true;
            NoteFailure("cannot rename " + tempPath + " to " + finalPath + ": " + error.message());
        }
    }
    if (failed) {
        // Never offered; its temp file is kept only when asked for.
        std::filesystem::remove(finalPath, error);
        if (!options.keepUnfinishedFiles) {
            std::filesystem::remove(tempPath, error);
        }
        FailureHandler handler;
        {
            std::lock_guard lock(mutex);
            // Copied so that it is called without the mutex: a handler may then use recorder
            // methods that lock it, such as Stats.
            handler = onFailure;
        }
        const std::string why = fmt::format("the recording {} could not be finished: {}", finalPath,
                                            failure.empty() ? "the encoder failed" : failure);
        if (handler) {
            handler(why);
        } else {
            std::fprintf(stderr, "sheetlens: %s\n", why.c_str());
        }
    }
    if (!failed && onComplete) {
        onComplete(finalPath);
    }
    std::lock_guard lock(mutex);
    // Set after the handlers have returned, so WaitUntilFinished also waits for them. A handler
    // must therefore not call WaitUntilFinished itself, as that would never return.
    finished = true;
    finishedSignal.notify_all();
}

Result<std::unique_ptr<FfmpegMp4Recorder>> FfmpegMp4Recorder::Create(const Mp4RecorderSettings& settings,
                                                                     std::string finalPath,
                                                                     CompletionHandler onComplete,
                                                                     Options options,
                                                                     RecorderThreads& threads) {
    auto state = std::make_shared<State>();
    state->settings = settings;
    state->options = std::move(options);
    state->finalPath = std::move(finalPath);
    state->tempPath = state->finalPath + ".part";
    state->onComplete = std::move(onComplete);
    if (Status opened = state->Open(); !opened) {
        std::error_code ignored;
        // No worker exists yet, so cleaning up is done here; avio_closep nulls pb, which keeps
        // ~State from closing it again.
        if (state->format != nullptr && state->format->pb != nullptr) {
            avio_closep(&state->format->pb);
        }
        std::filesystem::remove(state->tempPath, ignored);
        return Error{opened.error()};
    }
    // The lambda's copy of the shared_ptr keeps the State alive until Run returns. The thread
    // belongs to `threads`, whose JoinAll waits for the file to be finished.
    threads.Add(std::thread([state] {
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        state->Run();
    }));
    return std::unique_ptr<FfmpegMp4Recorder>(new FfmpegMp4Recorder(state));
}

// Does not wait for the worker. After Close the worker goes on to finish the file; otherwise it is
// told to give up and remove it.
FfmpegMp4Recorder::~FfmpegMp4Recorder() {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->closing) {
        m_state->abandoned = true;
        m_state->wake.notify_all();
    }
}

void FfmpegMp4Recorder::CommitSamples(std::span<const float> samples, std::int64_t timestamp) {
    State& state = *m_state;
    if (!state.settings.audio || samples.empty()) {
        return;
    }
    std::lock_guard lock(state.mutex);
    if (state.closing) {
        return;
    }
    if (state.audioStartPts < 0) {
        // In samples: a first buffer at 0.5 s with a rate of 48000 starts at 24000. Timestamps of
        // later buffers are not used.
        state.audioStartPts =
            std::max<std::int64_t>(timestamp, 0) * state.settings.sampleRate / kNanosecondsPerSecond;
    }
    state.samples.insert(state.samples.end(), samples.begin(), samples.end());
    state.wake.notify_one();
}

// Lets a caller find out whether a picture is worth making. At 30 frames a second with slot 2
// taken, 70 ms is still slot 2 and gives false, while 90 ms is slot 3 and gives true. A full queue
// is not considered, so CommitFrame may still drop the frame.
bool FfmpegMp4Recorder::WantsFrameAt(std::int64_t timestamp) const {
    std::lock_guard lock(m_state->mutex);
    return !m_state->closing && m_state->SlotOf(timestamp) > m_state->lastSlot;
}

std::int64_t FfmpegMp4Recorder::SlotAt(std::int64_t timestamp) const {
    return m_state->SlotOf(timestamp);
}

void FfmpegMp4Recorder::CommitFrame(Image frame, std::int64_t timestamp) {
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.closing) {
        return;
    }
    const std::int64_t slot = state.SlotOf(timestamp);
    // Slots must rise strictly, because they become the pts values the encoder and muxer receive.
    if (slot <= state.lastSlot) {
        ++state.stats.framesSkipped;
        return;
    }
    if (static_cast<int>(state.frames.size()) >= state.options.maxQueuedFrames) {
        // The encoder is behind: this slot stays empty, so the picture holds a frame longer.
        ++state.stats.framesDropped;
        return;
    }
    // Moved on only when a frame is queued, so after a drop a later frame for the same slot can
    // still fill it.
    state.lastSlot = slot;
    state.frames.push_back({std::move(frame), slot});
    state.wake.notify_one();
}

// Returns at once; what is already queued is still encoded. Calling it again changes nothing.
void FfmpegMp4Recorder::Close() {
    std::lock_guard lock(m_state->mutex);
    m_state->closing = true;
    m_state->wake.notify_all();
}

// Finish picks up the handler when the recording fails, so one set after that is not called.
// Without a handler the message goes to stderr.
void FfmpegMp4Recorder::SetFailureHandler(FailureHandler onFailure) {
    std::lock_guard lock(m_state->mutex);
    m_state->onFailure = std::move(onFailure);
}

RecorderStats FfmpegMp4Recorder::Stats() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stats;
}

// Leaves out the frame the worker is encoding, which has already been taken from the queue.
int FfmpegMp4Recorder::QueuedFrames() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->frames.size());
}

// The vector keeps the size and pixels of the frame it came from, so the caller has to resize and
// overwrite it. It is empty when there is nothing to reuse.
std::vector<std::uint8_t> FfmpegMp4Recorder::TakeSpareFrameMemory() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->spareMemory.empty()) {
        return {};
    }
    std::vector<std::uint8_t> memory = std::move(m_state->spareMemory.back());
    m_state->spareMemory.pop_back();
    return memory;
}

const Mp4RecorderSettings& FfmpegMp4Recorder::settings() const {
    return m_state->settings;
}

// Needs Close to have been called first: while this object exists, nothing else makes the worker
// finish.
void FfmpegMp4Recorder::WaitUntilFinished() {
    std::unique_lock lock(m_state->mutex);
    m_state->finishedSignal.wait(lock, [this] { return m_state->finished; });
}

}  // namespace sheetlens
