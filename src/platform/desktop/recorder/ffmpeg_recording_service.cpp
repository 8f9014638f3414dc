/*
 * Creates recorders, clocks and frame sources, and drives them from the render loop. BeginFrame
 * stores the frame's time, which the clocks read, and then lets each registered source ask the
 * renderer for an image. The pixels arrive later in a callback that passes them to the recorder
 * with the time of the request. Sources enter themselves in the service's list and leave it when
 * closed, so the service must outlive them. The recorders' worker threads are collected here and
 * joined when the service goes.
 */
#include "platform/desktop/recorder/ffmpeg_recording_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

extern "C" {
#include <libavutil/log.h>
}

namespace sheetlens {

// Gives the time since its own first reading, taken from the frame time and not the wall clock, so
// all readings between two BeginFrame calls agree. If the first reading is at 12 s, one at 12.5 s
// returns 500,000,000.
class FfmpegRecordingService::FrameClock final : public RecordingClock {
  public:
    explicit FrameClock(std::shared_ptr<std::atomic<std::int64_t>> frameTime)
        : m_frameTime(std::move(frameTime)) {}

    std::int64_t Timestamp() override {
        const std::int64_t now = m_frameTime->load();
        std::lock_guard lock(m_mutex);
        if (!m_first) {
            m_first = now;
        }
        return now - *m_first;
    }

  private:
    // Shared with the service, so a clock can still be read after the service is gone.
    std::shared_ptr<std::atomic<std::int64_t>> m_frameTime;
    std::mutex m_mutex;
    std::optional<std::int64_t> m_first;
};

// Requests images for one recorder. The recorder and clock are held by reference, so both must
// stay alive until the source is closed.
class FfmpegRecordingService::RendererFrameSource final : public CameraFrameSource {
  public:
    RendererFrameSource(FfmpegRecordingService& service, Mp4Recorder& recorder, RecordingClock& clock)
        : m_service(service),
          m_recorder(recorder),
          m_ffmpeg(dynamic_cast<FfmpegMp4Recorder*>(&recorder)),
          m_clock(clock) {
        m_service.m_sources.push_back(this);
    }
    ~RendererFrameSource() override { Close(); }
    RendererFrameSource(const RendererFrameSource&) = delete;
    RendererFrameSource& operator=(const RendererFrameSource&) = delete;

    void Close() override {
        // The flag makes a second Close, such as the destructor's, do nothing.
        if (*m_open) {
            *m_open = false;
            std::erase(m_service.m_sources, this);
        }
    }

    void RequestFrame(Renderer& renderer) {
        const std::int64_t timestamp = m_clock.Timestamp();
        if (m_ffmpeg != nullptr) {
            // The pixels come frames later: a slot already asked for is not asked for again meanwhile.
            const std::int64_t slot = m_ffmpeg->SlotAt(timestamp);
            // The first test covers slots whose pixels are still on their way, the second those
            // the recorder has already filled or can no longer take.
            if (slot <= m_requestedSlot || !m_ffmpeg->WantsFrameAt(timestamp)) {
                return;
            }
            m_requestedSlot = slot;
        }
        ScreenSize size{};
        if (m_ffmpeg != nullptr) {
            // The encoder's scaler takes any size, so the renderer may choose the cheaper one.
            size = renderer.PreferredReadbackSize({m_ffmpeg->settings().width, m_ffmpeg->settings().height});
            // Passes on every spare buffer; an empty one means there are no more.
            for (auto memory = m_ffmpeg->TakeSpareFrameMemory(); !memory.empty();
                 memory = m_ffmpeg->TakeSpareFrameMemory()) {
                renderer.ReuseReadbackMemory(std::move(memory));
            }
        }
        // The read-back may come after Close; the flag, not this object, tells whether it still counts.
        renderer.RequestArViewReadback(
            size, [open = m_open, &recorder = m_recorder, timestamp](Result<Image> pixels) {
                // The flag is checked before the recorder is touched, as the recorder may be gone
                // once the source is closed. The timestamp was captured at the request, so the
                // delay of the read-back does not shift the image in the video.
                if (*open && pixels) {
                    recorder.CommitFrame(std::move(pixels).value(), timestamp);
                }
            });
    }

  private:
    FfmpegRecordingService& m_service;
    Mp4Recorder& m_recorder;
    // Null for another kind of recorder; an image is then requested on every frame, with a zero
    // size.
    FfmpegMp4Recorder* m_ffmpeg;
    RecordingClock& m_clock;
    std::shared_ptr<bool> m_open = std::make_shared<bool>(true);
    std::int64_t m_requestedSlot = -1;
};

// The FFmpeg log level set here applies to the whole process.
FfmpegRecordingService::FfmpegRecordingService(std::string directory, FfmpegMp4Recorder::Options options)
    : m_directory(std::move(directory)), m_options(std::move(options)) {
    // libx264 reports its statistics at every close; errors are what the console needs.
    av_log_set_level(AV_LOG_ERROR);
}

// Waits for recordings still being written. A worker ends only after its recorder was closed or
// destroyed, so that has to happen first or this blocks.
FfmpegRecordingService::~FfmpegRecordingService() {
    m_threads.JoinAll();
}

std::unique_ptr<RecordingClock> FfmpegRecordingService::CreateClock() {
    return std::make_unique<FrameClock>(m_frameTime);
}

// Reserves a name by leaving an empty file there, which the finished recording later replaces. A
// second recording in the same second gets "_2" at the end, the next "_3". An empty result means
// the file could not be created for a reason other than a taken name.
std::string FfmpegRecordingService::NewRecordingPath() const {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    // Taken by creating it exclusively: two recordings in one second get different names.
    for (int number = 1;; ++number) {
        std::string path = number == 1 ? fmt::format("{}/Recording_{}.mp4", m_directory, stamp)
                                       : fmt::format("{}/Recording_{}_{}.mp4", m_directory, stamp, number);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
}

Result<std::unique_ptr<Mp4Recorder>> FfmpegRecordingService::CreateRecorder(
    const Mp4RecorderSettings& settings, Mp4Recorder::CompletionHandler onComplete) {
    std::error_code error;
    // The error is not looked at here: if the directory is missing, reserving a path in it fails
    // next and is reported.
    std::filesystem::create_directories(m_directory, error);
    const std::string path = NewRecordingPath();
    if (path.empty()) {
        return Error{"cannot create a recording in " + m_directory};
    }
    auto recorder = FfmpegMp4Recorder::Create(settings, path, std::move(onComplete), m_options, m_threads);
    if (!recorder) {
        // Removes the empty file that held the name.
        std::filesystem::remove(path, error);
        return Error{recorder.error()};
    }
    return std::unique_ptr<Mp4Recorder>(std::move(recorder).value());
}

std::unique_ptr<CameraFrameSource> FfmpegRecordingService::CreateCameraFrameSource(Mp4Recorder& recorder,
                                                                                   RecordingClock& clock) {
    return std::make_unique<RendererFrameSource>(*this, recorder, clock);
}

// The time is stored first, so sources asked below stamp their images with this frame. Seconds
// become nanoseconds: 1.5 gives 1,500,000,000. Without a renderer just the clock moves on.
void FfmpegRecordingService::BeginFrame(double frameTime, Renderer* renderer) {
    m_frameTime->store(std::llround(frameTime * 1e9));
    if (renderer == nullptr) {
        return;
    }
    // A snapshot: a source closed by a read-back handler must not be walked over.
    const std::vector<RendererFrameSource*> sources = m_sources;
    for (RendererFrameSource* source : sources) {
        // A source closed during this loop may already be destroyed, so its pointer is only
        // compared, and used once it is found in the live list.
        if (std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end()) {
            source->RequestFrame(*renderer);
        }
    }
}

}  // namespace sheetlens
