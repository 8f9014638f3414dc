// Sections: helpers - the state shared with the worker - the worker (open, decode, queue, convert) - the
// player on the main loop (load, play, frames, update).

#include "platform/desktop/video/ffmpeg_video_player.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop/audio/audio_mixer.h"
#include "platform/desktop/audio/ffmpeg_audio.h"
#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"
#include "platform/desktop/ffmpeg/media_input.h"
#include "platform/desktop/video/video_input.h"
#include "platform/storage_layout.h"

namespace sheetlens {

namespace {

// Longer waits of the lockstep pacing mean a stuck decoder; the frame is then skipped like in real time.
constexpr auto kLockstepWait = std::chrono::seconds(5);
// Sound tracks of larger files are not decoded (they would be read whole into memory).
constexpr std::uintmax_t kLargestFileWithSound = 256U * 1024U * 1024U;
// Used when a stream states no usable frame rate; it then spaces frames without timestamps and
// sets the length of a pass's last frame.
constexpr double kFallbackFrameSeconds = 1.0 / 30.0;

struct QueuedFrame {
    // Seconds from the first frame of the first pass; later passes of a looping video go on counting.
    double time = 0;
    // Counts from 0 and rises at each restart of a looping file; a change of it tells the main
    // loop to restart the sound.
    int pass = 0;
    Image image;
};

// Gives null for every failure, whether the file cannot be sized, is empty, is too large, reads
// short or does not decode, so the caller needs just one test for a silent video.
std::shared_ptr<const PcmAudioClip> DecodeSoundTrack(const std::string& path) {
    std::error_code error;
    // The overload with an error code reports a missing file through it instead of throwing on the
    // worker thread.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > kLargestFileWithSound) {
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return nullptr;
    }
    auto clip = DecodePcmAudioTrack(bytes, kAllowedVideoFormats);
    return clip ? std::move(clip).value() : nullptr;
}

}  // namespace

// Owned jointly by the player and its worker. Once a worker runs, both sides touch these fields
// only with the mutex held; Load writes the error without it because no worker exists on that
// path.
struct FfmpegVideoPlayer::Shared {
    std::mutex mutex;
    // Signalled by the worker when it queues, prepares, fails or finishes, and by the main loop when it
    // takes frames from the queue or asks the worker to stop.
    std::condition_variable changed;
    // Set once by the worker's destructor and never cleared; every Load makes a fresh Shared
    // instead.
    bool stop = false;

    bool prepared = false;
    int width = 0;
    int height = 0;
    std::shared_ptr<const PcmAudioClip> sound;
    std::string error;
    // The worker queues nothing more: the file has ended (not looping) or failed.
    bool finished = false;

    std::deque<QueuedFrame> queue;
    // Buffers of shown frames, filled again by the worker.
    std::vector<Image> spare;
};

// Runs one thread that opens the file, then decodes packet by packet: DecodeAll feeds the codec,
// Drain takes out frames and times them, Queue waits for room and Convert writes RGBA. Apart from
// the shared state, the members belong to that thread alone and need no lock.
class FfmpegVideoPlayer::Worker {
  public:
    Worker(std::shared_ptr<Shared> shared, std::string path, bool packedAlpha,
           const VideoPlayerSettings& settings)
        : m_shared(std::move(shared)),
          m_path(std::move(path)),
          m_packedAlpha(packedAlpha),
          m_settings(settings),
          m_thread([this] { Run(); }) {}

    // Stop is set under the mutex so that a worker between testing its wait condition and going to
    // sleep cannot miss the wake-up. The join then waits for the step in progress, such as
    // decoding the sound track, since stop is looked at only between steps.
    ~Worker() {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->stop = true;
        }
        m_shared->changed.notify_all();
        m_thread.join();
    }

  private:
    // Every way out passes through setting finished, because the lockstep waits on the main loop
    // rely on it to end early when no more frames will come.
    void Run() {
        Status status = Open();
        if (status) {
            status = DecodeAll();
        }
        std::lock_guard lock(m_shared->mutex);
        // After a stop, an unfinished pass can return an error such as no decoded picture; that
        // comes from the interruption and is not reported.
        if (!status && !m_shared->stop) {
            m_shared->error = status.error();
        }
        m_shared->finished = true;
        m_shared->changed.notify_all();
    }

    Status Open() {
        auto opened = OpenVideoInput(m_path, nullptr, m_settings, 2);
        if (!opened) {
            return Error{opened.error()};
        }
        m_format = std::move(opened->format);
        m_codec = std::move(opened->codec);
        m_stream = opened->stream;
        const int width = opened->width;
        const int height = opened->height;
        const AVStream& stream = *m_format->streams[m_stream];
        m_timeBase = av_q2d(stream.time_base);
        const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        // The inverse of the rate is the time one frame lasts: 25/1 gives 0.04 seconds. Testing
        // both parts avoids dividing by zero.
        m_frameSeconds = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : kFallbackFrameSeconds;
        m_startPts = stream.start_time;

        bool hasSound = false;
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            hasSound = hasSound || m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        }
        // A sound track that does not decode leaves the video silent; the picture still plays.
        std::shared_ptr<const PcmAudioClip> sound = hasSound ? DecodeSoundTrack(m_path) : nullptr;

        // Published in one locked step after the sound is decoded, so whoever sees prepared also
        // sees the final size and sound.
        std::lock_guard lock(m_shared->mutex);
        m_shared->prepared = true;
        m_shared->width = width;
        m_shared->height = height;
        m_shared->sound = std::move(sound);
        m_shared->changed.notify_all();
        return {};
    }

    Status CheckSize(int width, int height) const {
        return CheckVideoFrameSize(m_path, width, height, m_settings);
    }

    // Each turn of the outer loop is one pass through the file. passOffset is where the pass
    // starts on the continuous time line and passEnd grows as frames are timed, so a pass ending
    // at 0.40 seconds makes the next one start at 0.40.
    Status DecodeAll() {
        AvPacketPtr packet(av_packet_alloc());
        AvFramePtr frame(av_frame_alloc());
        if (!packet || !frame) {
            return Error{"out of memory"};
        }
        int pass = 0;
        double passOffset = 0;
        while (!Stopping()) {
            int shownThisPass = 0;
            double passEnd = passOffset;
            bool more = true;
            while (more && !Stopping()) {
                const int read = av_read_frame(m_format.get(), packet.get());
                // The end of the file, or a read error in a damaged one: what was decoded plays.
                more = read >= 0;
                if (more && packet->stream_index != m_stream) {
                    // Each packet read holds a reference to its data, which must be dropped even
                    // for streams that are not decoded.
                    av_packet_unref(packet.get());
                    continue;
                }
                // The null packet at the end of the file puts the codec into draining, which
                // releases frames it was holding back for reordering.
                const int sent = avcodec_send_packet(m_codec.get(), more ? packet.get() : nullptr);
                av_packet_unref(packet.get());
                // Damaged packets are passed over and the remaining ones still play; other
                // failures, such as running out of memory, end the video.
                if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN) &&
                    sent != AVERROR_EOF) {
                    return Error{fmt::format("{}: decoding failed ({})", m_path, AvErrorText(sent))};
                }
                // Emptied after every packet, so that the codec has room for the next one.
                if (Status status = Drain(*frame, pass, passOffset, shownThisPass, passEnd); !status) {
                    return status;
                }
            }
            // Without this exit a looping file that stops yielding pictures would seek and read
            // forever. On the first pass it is an error; on a later one the worker simply
            // finishes.
            if (shownThisPass == 0) {
                return pass == 0 ? Status{Error{fmt::format("{}: no picture could be decoded", m_path)}}
                                 : Status{};
            }
            if (!m_settings.loop) {
                return {};
            }
            const std::int64_t target = m_startPts != AV_NOPTS_VALUE ? m_startPts : 0;
            // Backward lands on a key frame at or before the start, from which decoding can begin.
            if (int code = av_seek_frame(m_format.get(), m_stream, target, AVSEEK_FLAG_BACKWARD); code < 0) {
                return Error{fmt::format("{}: cannot start again ({})", m_path, AvErrorText(code))};
            }
            // A drained codec accepts no more packets until it is flushed, so the next pass
            // depends on this.
            avcodec_flush_buffers(m_codec.get());
            ++pass;
            passOffset = passEnd;
        }
        return {};
    }

    // Takes frames until the codec wants more input or has reached its end, both of which count as
    // success. shown and passEnd are carried by the caller across all the calls of one pass.
    Status Drain(AVFrame& frame, int pass, double passOffset, int& shown, double& passEnd) {
        while (true) {
            const int code = avcodec_receive_frame(m_codec.get(), &frame);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return {};
            }
            // One damaged frame is dropped and the next is tried.
            if (code == AVERROR_INVALIDDATA) {
                continue;
            }
            if (code < 0) {
                return Error{fmt::format("{}: decoding failed ({})", m_path, AvErrorText(code))};
            }
            const std::int64_t pts = frame.best_effort_timestamp;
            double time = 0;
            if (pts != AV_NOPTS_VALUE) {
                // A stream that states no start time takes it from its first timestamped frame;
                // the value is kept, so later passes are measured from the same point.
                if (m_startPts == AV_NOPTS_VALUE) {
                    m_startPts = pts;
                }
                // With a time base of 1/1000, a start of 1000 and a timestamp of 4000, the frame
                // lies 3 seconds into its pass; in a pass that starts at 10 it is due at 13.
                time = passOffset + static_cast<double>(pts - m_startPts) * m_timeBase;
            } else {
                // Without a timestamp the frame follows the previous one by one frame length, or
                // opens the pass if it is the first.
                time = shown == 0 ? passOffset : m_lastTime + m_frameSeconds;
            }
            m_lastTime = time;
            // The last frame gets its full length before the next pass begins: at 25 frames a
            // second, a last frame at 0.36 ends the pass at 0.40. The maximum keeps an
            // out-of-order timestamp from pulling the end back.
            passEnd = std::max(passEnd, time + m_frameSeconds);
            Status status = Queue(frame, time, pass);
            av_frame_unref(&frame);
            if (!status) {
                return status;
            }
            ++shown;
        }
    }

    // Blocks while the queue is full, which limits how far decoding runs ahead of the display. The
    // lock is released for the conversion so the main loop is not held up; the free place found
    // earlier remains, because only this thread adds frames.
    Status Queue(const AVFrame& frame, double time, int pass) {
        // Checked for each frame, since a stream can change size midway and the buffers below are
        // sized from the frame.
        if (Status size = CheckSize(frame.width, frame.height); !size) {
            return size;
        }
        Image image;
        {
            std::unique_lock lock(m_shared->mutex);
            m_shared->changed.wait(lock, [this] {
                return m_shared->stop ||
                       m_shared->queue.size() < static_cast<std::size_t>(m_settings.queuedFrames);
            });
            // Reported as success with the frame dropped; Drain runs on without waiting again and
            // the loops in DecodeAll then see the stop.
            if (m_shared->stop) {
                return {};
            }
            if (!m_shared->spare.empty()) {
                image = std::move(m_shared->spare.back());
                m_shared->spare.pop_back();
            }
        }
        if (Status converted = Convert(frame, image); !converted) {
            return converted;
        }
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back({time, pass, std::move(image)});
        m_shared->changed.notify_all();
        return {};
    }

    // Into RGBA at the decoded size; a packed-alpha frame keeps its left half with the right half's grey
    // levels as alpha.
    Status Convert(const AVFrame& frame, Image& image) {
        const int width = frame.width;
        const int height = frame.height;
        // The cached call returns the same context while size and format are unchanged, and
        // otherwise frees it and makes a new one. Ownership is therefore released to it first;
        // keeping the pointer would free it twice.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), width, height,
                                            static_cast<AVPixelFormat>(frame.format), width, height,
                                            AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler) {
            return Error{fmt::format("{}: cannot convert its pictures", m_path)};
        }
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        // Plain frames are scaled straight into the image; packed ones go through the scratch
        // buffer, because the result is only half as wide. A reused spare buffer may have another
        // size, hence the resize.
        std::vector<std::uint8_t>& full = m_packedAlpha ? m_scratch : image.pixels;
        full.resize(rowBytes * static_cast<std::size_t>(height));
        std::uint8_t* target[4] = {full.data(), nullptr, nullptr, nullptr};
        const int targetStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, height, target, targetStride);

        image.format = PixelFormat::Rgba8;
        image.height = height;
        if (!m_packedAlpha) {
            image.width = width;
            return {};
        }
        // An odd width rounds down: of 9 columns, 0 to 3 are colour, 4 to 7 are mask and column 8
        // is not used.
        const int half = width / 2;
        image.width = half;
        image.pixels.resize(static_cast<std::size_t>(half) * 4 * static_cast<std::size_t>(height));
        // In a frame 8 wide, a source row has 32 bytes and an output row 16. Pixel (1, 1) takes
        // its colour from byte 36 and its alpha from the pixel at byte 52, and is written at byte
        // 20.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = full.data() + static_cast<std::size_t>(y) * rowBytes;
            std::uint8_t* out =
                image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(half) * 4;
            for (int x = 0; x < half; ++x) {
                const std::uint8_t* colour = row + static_cast<std::size_t>(x) * 4;
                const std::uint8_t* mask = row + static_cast<std::size_t>(x + half) * 4;
                out[0] = colour[0];
                out[1] = colour[1];
                out[2] = colour[2];
                // Grey levels: green carries most of the luma and survives chroma subsampling best.
                out[3] = mask[1];
                out += 4;
            }
        }
        return {};
    }

    bool Stopping() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->stop;
    }

    std::shared_ptr<Shared> m_shared;
    std::string m_path;
    bool m_packedAlpha;
    VideoPlayerSettings m_settings;
    AvFormatContextPtr m_format;
    AvCodecContextPtr m_codec;
    SwsContextPtr m_scaler;
    // Holds the full-width RGBA picture of packed-alpha frames and is kept between frames to save
    // allocations.
    std::vector<std::uint8_t> m_scratch;
    int m_stream = -1;
    double m_timeBase = 0;
    double m_frameSeconds = kFallbackFrameSeconds;
    std::int64_t m_startPts = AV_NOPTS_VALUE;
    // Time of the latest decoded frame, from which a frame without a timestamp is placed.
    double m_lastTime = 0;
    // Last, so that the thread starts once everything above is in place.
    std::thread m_thread;
};

FfmpegVideoPlayer::FfmpegVideoPlayer(VideoPlayerSettings settings, Audio* audio)
    : m_settings(settings), m_audio(audio) {
    // With a limit of zero the worker would wait for room that never comes and no frame would be
    // queued.
    m_settings.queuedFrames = std::max(m_settings.queuedFrames, 1);
}

FfmpegVideoPlayer::~FfmpegVideoPlayer() {
    Unload();
}

// Returns before the file is opened; size, sound and errors arrive through later calls of Update.
// The packed-alpha flag and the settings are copied into the worker here, so later changes to them
// do not reach a video already loading.
void FfmpegVideoPlayer::Load(std::string_view fileUrl) {
    Unload();
    m_shared = std::make_shared<Shared>();
    auto path = FileUrlToPath(fileUrl);
    if (!path) {
        // Reported from the next Update, on the main loop, like any other failure to open.
        m_shared->error = fmt::format("only local files are played, not \"{}\" ({})", fileUrl, path.error());
        m_shared->finished = true;
        return;
    }
    m_worker = std::make_unique<Worker>(m_shared, std::move(path).value(), m_packedAlpha, m_settings);
    m_playing = m_settings.autostart;
}

void FfmpegVideoPlayer::Play() {
    if (m_shared) {
        m_playing = true;
    }
}

// Keeps m_pausedAt, the queue and the worker, so Play goes on from the same position.
void FfmpegVideoPlayer::Stop() {
    m_playing = false;
    m_clockRunning = false;
    if (m_sound) {
        m_sound->Stop();
    }
}

void FfmpegVideoPlayer::Unload() {
    // Done before the rest is cleared, so no thread is still decoding the old file when the state
    // is reset.
    m_worker.reset();  // joins the worker
    m_shared.reset();
    if (m_sound) {
        m_sound->Stop();
        m_sound.reset();
    }
    m_error.clear();
    m_width = 0;
    m_height = 0;
    m_prepared = false;
    m_hasSound = false;
    m_playing = false;
    m_ended = false;
    m_clockRunning = false;
    m_pausedAt = 0;
    // No pass has this number, so the first frame shown counts as a new pass and starts the sound.
    m_shownLoop = -1;
    m_skipped = 0;
    m_ready = Image{};
    m_hasReady = false;
}

// Trades buffers without copying pixels: the caller gets the new frame and its previous buffer
// goes back to the worker. Returns false and leaves the caller's image alone when nothing new is
// ready.
bool FfmpegVideoPlayer::SwapFrame(Image& frame) {
    if (!m_hasReady) {
        return false;
    }
    std::swap(frame, m_ready);
    m_hasReady = false;
    if (m_shared && !m_ready.pixels.empty()) {
        std::lock_guard lock(m_shared->mutex);
        // With three queued frames, a buffer is returned only while fewer than five are spare;
        // beyond that it is freed.
        if (m_shared->spare.size() < static_cast<std::size_t>(m_settings.queuedFrames) + 2) {
            m_shared->spare.push_back(std::move(m_ready));
        }
    }
    m_ready = Image{};
    return true;
}

// Copies what the worker has published while holding the lock, then acts on it without the lock,
// because ShowDueFrames locks the same mutex and handlers may call back into the player.
void FfmpegVideoPlayer::Update(double timeSeconds) {
    if (!m_shared) {
        return;
    }
    Shared& shared = *m_shared;
    bool newlyPrepared = false;
    bool newlyFailed = false;
    std::shared_ptr<const PcmAudioClip> sound;
    {
        std::unique_lock lock(shared.mutex);
        // Lockstep holds the main loop until the file is open, so playback does not depend on how
        // fast that goes. A failed open sets finished, which ends the wait at once.
        if (m_settings.pacing == VideoPlayerSettings::Pacing::Lockstep && !m_prepared) {
            shared.changed.wait_for(lock, kLockstepWait, [&] { return shared.prepared || shared.finished; });
        }
        if (!m_prepared && shared.prepared) {
            m_prepared = true;
            newlyPrepared = true;
            m_width = shared.width;
            m_height = shared.height;
            sound = shared.sound;
        }
        // Taken over once only; the stored copy keeps later updates from reporting the same
        // failure again.
        if (m_error.empty() && !shared.error.empty()) {
            m_error = shared.error;
            newlyFailed = true;
        }
    }
    if (newlyPrepared) {
        m_hasSound = sound != nullptr && m_audio != nullptr;
        if (m_hasSound) {
            m_sound = m_audio->CreateSource();
            m_sound->SetClip(std::move(sound));
            m_sound->SetVolume(m_settings.volume);
        }
        if (m_settings.autostart) {
            m_playing = true;
        }
    }
    if (m_playing && m_prepared) {
        ShowDueFrames(timeSeconds);
    }
    // Handlers last: they may load another video, after which nothing here refers to this one.
    if (newlyPrepared && m_onFrameSize) {
        // Holding the old state keeps its address from being reused, so the comparison reliably
        // shows whether the handler loaded or unloaded a video.
        const std::shared_ptr<Shared> loaded = m_shared;
        m_onFrameSize();
        if (m_shared != loaded) {
            return;
        }
    }
    if (newlyFailed && m_onError) {
        m_onError(m_error);
    }
}

// Moves the clock on and takes the newest frame that is due. In real time it uses what is queued;
// in lockstep it waits until a later frame or the end of the file proves that no due frame is
// still to come.
void FfmpegVideoPlayer::ShowDueFrames(double timeSeconds) {
    Shared& shared = *m_shared;
    const bool lockstep = m_settings.pacing == VideoPlayerSettings::Pacing::Lockstep;
    // One deadline for all waits of this call, so several wake-ups together cannot exceed the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + kLockstepWait;
    std::optional<QueuedFrame> due;
    bool finished = false;
    {
        std::unique_lock lock(shared.mutex);
        if (!m_clockRunning) {
            // The clock starts with the first frame in hand, so a slow start skips nothing.
            if (m_shownLoop < 0 && shared.queue.empty()) {
                if (!lockstep) {
                    return;
                }
                shared.changed.wait_until(lock, deadline,
                                          [&] { return !shared.queue.empty() || shared.finished; });
                if (shared.queue.empty()) {
                    return;
                }
            }
            // Resumes where playback stopped: paused at 2.5 and resumed at 40, the clock start
            // becomes 37.5 and the position is 2.5 again.
            m_clockStart = timeSeconds - m_pausedAt;
            m_clockRunning = true;
        }
        const double position = timeSeconds - m_clockStart;
        m_pausedAt = position;
        // A frame is due when its time is reached; the small margin absorbs rounding of frame times.
        constexpr double kMargin = 1e-6;
        while (true) {
            bool took = false;
            // With frames at 0, 0.04, 0.08 and 0.12 and a position of 0.10, the first three are
            // taken: 0.08 is shown, the two before it count as skipped and 0.12 stays queued.
            while (!shared.queue.empty() && shared.queue.front().time <= position + kMargin) {
                if (due) {
                    shared.spare.push_back(std::move(due->image));
                    ++m_skipped;
                }
                due = std::move(shared.queue.front());
                shared.queue.pop_front();
                took = true;
            }
            if (took) {
                // Room has been made, so a worker waiting on a full queue must wake; in lockstep
                // the wait below would otherwise run into its deadline.
                shared.changed.notify_all();
            }
            // The frame left at the front lies after the position, so the one in hand is the right
            // one.
            if (!lockstep || !shared.queue.empty() || shared.finished) {
                break;
            }
            // Any wake-up leads back to the queue test above, so a notification meant for
            // something else does no harm.
            if (shared.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        finished = shared.finished && shared.queue.empty();
        // The earlier frame was never fetched by SwapFrame; its buffer is recycled before the new
        // frame replaces it.
        if (due && m_hasReady && !m_ready.pixels.empty()) {
            shared.spare.push_back(std::move(m_ready));
        }
    }
    if (due) {
        m_ready = std::move(due->image);
        m_hasReady = true;
        if (due->pass != m_shownLoop) {
            m_shownLoop = due->pass;
            // Each pass starts its sound afresh, so picture and sound meet again at every loop.
            if (m_sound) {
                m_sound->Play();
            }
        }
    }
    // Finished alone is not enough, since the worker also sets it after a failure; a looping video
    // never counts as ended.
    m_ended = finished && !m_settings.loop && m_error.empty();
}

}  // namespace sheetlens
