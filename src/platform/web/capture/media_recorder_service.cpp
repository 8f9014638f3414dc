/*
 * Records the AR view with the browser's own recorder, driven once per engine frame by BeginFrame.
 * Each open FrameSource asks the renderer for a read-back, and its pixels go through
 * Recording::Draw to the browser's recorder, known here by an id. Closing a Recording moves its
 * id, path and handlers to the service's m_finishing list, where PollFinishing asks after it on
 * later frames until the file is written or has failed, then calls the matching handler.
 * Recordings and sources refer back to the service, so it must outlive them.
 */
#include "platform/web/capture/media_recorder_service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/web/common/js_heap.h"

extern "C" {
char* sheetlens_recorder_type(int audio);
int sheetlens_recorder_open(int width, int height, int frameRate, int videoBitrate, int audio,
                            const char* type);
void sheetlens_recorder_frame(int id, const std::uint8_t* pixels, int width, int height);
void sheetlens_recorder_close(int id, const char* path);
int sheetlens_recorder_status(int id, char** error);
// Gives an id back. It is called by ~Recording for a recording never closed, and by PollFinishing
// or the service's destructor for a closed one.
void sheetlens_recorder_drop(int id);
}

namespace sheetlens {

namespace {

constexpr int kRecorderFinishing = 1;
constexpr int kRecorderWritten = 2;
constexpr int kRecorderFailed = 3;

}  // namespace

// Only the start is compared, because a type may carry codecs after it, as in
// "video/mp4;codecs=avc1". Anything but MP4 counts as WebM.
std::string RecordingExtension(std::string_view type) {
    return type.starts_with("video/mp4") ? ".mp4" : ".webm";
}

// The engine's frame time as of the latest BeginFrame, from 0 at the first reading. The main loop reads
// it; nothing of the browser's recorder reads it from elsewhere.
class MediaRecorderService::FrameClock final : public RecordingClock {
  public:
    explicit FrameClock(std::shared_ptr<std::int64_t> frameTime) : m_frameTime(std::move(frameTime)) {}

    // The first call sets the zero point: if it happens at 5,000,000,000 ns, a call at
    // 5,040,000,000 returns 40,000,000. Calls within one engine frame return the same value.
    std::int64_t Timestamp() override {
        if (!m_first) {
            m_first = *m_frameTime;
        }
        return *m_frameTime - *m_first;
    }

  private:
    std::shared_ptr<std::int64_t> m_frameTime;
    std::optional<std::int64_t> m_first;
};

// Either open, with the browser's id its own to drop, or closed, with the id passed on to the
// service. Nothing reopens it, and frames drawn after closing are ignored.
class MediaRecorderService::Recording final : public Mp4Recorder {
  public:
    Recording(MediaRecorderService& service, int id, Mp4RecorderSettings settings, std::string path,
              CompletionHandler onComplete)
        : m_service(service),
          m_id(id),
          m_settings(settings),
          m_path(std::move(path)),
          m_onComplete(std::move(onComplete)) {}
    ~Recording() override {
        if (!m_closed) {
            sheetlens_recorder_drop(m_id);
        }
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void CommitSamples(std::span<const float> /*samples*/, std::int64_t /*timestamp*/) override {}

    void CommitFrame(Image frame, std::int64_t /*timestamp*/) override { Draw(frame); }

    // The canvas takes the pixels; the caller keeps its memory.
    void Draw(const Image& frame) {
        // Four bytes per pixel are needed, so 640 x 480 takes 1,228,800. Sizes of zero or less are
        // refused first, since a negative one would turn into a huge number in the cast.
        if (m_closed || frame.width <= 0 || frame.height <= 0 ||
            frame.pixels.size() <
                static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4) {
            return;
        }
        sheetlens_recorder_frame(m_id, frame.pixels.data(), frame.width, frame.height);
    }

    void Close() override {
        if (m_closed) {
            return;
        }
        // Set before the hand-over, so that a second Close does nothing and the destructor leaves
        // the id to the service, which still needs it for the status.
        m_closed = true;
        sheetlens_recorder_close(m_id, m_path.c_str());
        m_service.Finish({m_id, m_path, std::move(m_onComplete), std::move(m_onFailure), {}});
    }

    // Has to be called before Close, which moves the handler away; one set later is never called.
    void SetFailureHandler(FailureHandler onFailure) override { m_onFailure = std::move(onFailure); }

    const Mp4RecorderSettings& settings() const { return m_settings; }
    bool closed() const { return m_closed; }

  private:
    MediaRecorderService& m_service;
    int m_id;
    Mp4RecorderSettings m_settings;
    std::string m_path;
    CompletionHandler m_onComplete;
    FailureHandler m_onFailure;
    bool m_closed = false;
};

class MediaRecorderService::FrameSource final : public CameraFrameSource {
  public:
    // The recorder and the clock are held by reference and must outlast the open source. The cast
    // gives nullptr for a recorder of another kind, which is then served without frame slots and
    // gets its pictures through CommitFrame.
    FrameSource(MediaRecorderService& service, Mp4Recorder& recorder, RecordingClock& clock)
        : m_service(service),
          m_recorder(recorder),
          m_recording(dynamic_cast<Recording*>(&recorder)),
          m_clock(clock) {
        m_service.m_sources.push_back(this);
    }
    ~FrameSource() override { Close(); }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    void Close() override {
        // Read-backs still under way share this flag and drop their pixels once it is false, even
        // if the source itself is gone by then.
        if (*m_open) {
            *m_open = false;
            std::erase(m_service.m_sources, this);
        }
    }

    void RequestFrame(Renderer& renderer) {
        const std::int64_t timestamp = m_clock.Timestamp();
        ScreenSize size{};
        if (m_recording != nullptr) {
            // One frame per slot of the recording's frame rate: the canvas stream takes no more.
            const int rate = std::max(1, m_recording->settings().frameRate);
            // Times are in nanoseconds. At 30 frames per second, 20,000,000 falls in slot 0 and
            // 40,000,000 in slot 1 (1.2 cut off). m_requestedSlot starts at -1, so slot 0 is taken
            // too.
            const std::int64_t slot = timestamp * rate / 1'000'000'000;
            if (slot <= m_requestedSlot) {
                return;
            }
            m_requestedSlot = slot;
            size = renderer.PreferredReadbackSize(
                {m_recording->settings().width, m_recording->settings().height});
        }
        // The handler may run after this source is destroyed, so it captures no `this` and tests
        // its own copy of the flag before touching the recorder.
        renderer.RequestArViewReadback(size, [open = m_open, &recorder = m_recorder, recording = m_recording,
                                              &renderer, timestamp](Result<Image> pixels) {
            if (!*open || !pixels) {
                return;
            }
            if (recording == nullptr) {
                recorder.CommitFrame(std::move(pixels).value(), timestamp);
                return;
            }
            // The canvas copies the pixels, so their memory goes back to the renderer at once.
            recording->Draw(*pixels);
            renderer.ReuseReadbackMemory(std::move(pixels).value().pixels);
        });
    }

  private:
    MediaRecorderService& m_service;
    Mp4Recorder& m_recorder;
    Recording* m_recording;
    RecordingClock& m_clock;
    std::shared_ptr<bool> m_open = std::make_shared<bool>(true);
    std::int64_t m_requestedSlot = -1;
};

MediaRecorderService::MediaRecorderService(std::string directory, std::function<void()> onWrite)
    : m_directory(std::move(directory)), m_onWrite(std::move(onWrite)) {}

MediaRecorderService::~MediaRecorderService() {
    // Recordings still being finished are given up; neither of their handlers is called.
    for (const Finishing& finishing : m_finishing) {
        sheetlens_recorder_drop(finishing.id);
    }
}

std::unique_ptr<RecordingClock> MediaRecorderService::CreateClock() {
    return std::make_unique<FrameClock>(m_frameTime);
}

// The stamp is exact to the second, so a second recording within it gets "_2" before the
// extension, the next "_3", and so on.
std::string MediaRecorderService::NewRecordingPath(const std::string& extension) const {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::error_code error;
    for (int number = 1;; ++number) {
        std::string path = number == 1
                               ? fmt::format("{}/Recording_{}{}", m_directory, stamp, extension)
                               : fmt::format("{}/Recording_{}_{}{}", m_directory, stamp, number, extension);
        // A name still being written by an earlier recording counts as taken too.
        const bool taken =
            std::filesystem::exists(path, error) ||
            std::any_of(m_finishing.begin(), m_finishing.end(),
                        [&path](const Finishing& finishing) { return finishing.path == path; });
        if (!taken) {
            return path;
        }
    }
}

Result<std::unique_ptr<Mp4Recorder>> MediaRecorderService::CreateRecorder(
    const Mp4RecorderSettings& settings, Mp4Recorder::CompletionHandler onComplete) {
    if (settings.width <= 0 || settings.height <= 0) {
        return Error{fmt::format("cannot record a {} x {} picture", settings.width, settings.height)};
    }
    const std::string type = TakeJsString(sheetlens_recorder_type(settings.audio ? 1 : 0));
    if (type.empty()) {
        return Error{"this browser cannot record video (no MediaRecorder for MP4 or WebM)"};
    }
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    const int id = sheetlens_recorder_open(settings.width, settings.height, settings.frameRate,
                                           settings.videoBitrate, settings.audio ? 1 : 0, type.c_str());
    if (id == 0) {
        return Error{"the browser refused to record " + type};
    }
    // The extension follows the type the browser chose, so a recording may end up as ".webm"
    // despite the Mp4Recorder name.
    return std::unique_ptr<Mp4Recorder>(std::make_unique<Recording>(
        *this, id, settings, NewRecordingPath(RecordingExtension(type)), std::move(onComplete)));
}

std::unique_ptr<CameraFrameSource> MediaRecorderService::CreateCameraFrameSource(Mp4Recorder& recorder,
                                                                                 RecordingClock& clock) {
    return std::make_unique<FrameSource>(*this, recorder, clock);
}

void MediaRecorderService::PollFinishing() {
    // Taken out first: a handler may start the next recording, which may add to the list.
    std::vector<Finishing> done;
    for (auto it = m_finishing.begin(); it != m_finishing.end();) {
        char* reason = nullptr;
        const int status = sheetlens_recorder_status(it->id, &reason);
        if (status == kRecorderFinishing) {
            ++it;
            continue;
        }
        // The reason is taken before the id is dropped, and the id is dropped before a handler
        // runs.
        const std::string error = TakeJsString(reason);
        sheetlens_recorder_drop(it->id);
        if (status == kRecorderWritten) {
            done.push_back(std::move(*it));
        } else if (status == kRecorderFailed) {
            Finishing failed = std::move(*it);
            // Clearing onComplete steers the loop below to onFailure.
            failed.onComplete = nullptr;
            failed.error = error.empty() ? std::string("the browser's recorder failed") : error;
            done.push_back(std::move(failed));
        }
        it = m_finishing.erase(it);
    }
    for (Finishing& finishing : done) {
        // m_onWrite runs before the path is handed on, once for each written file that has a
        // completion handler.
        if (finishing.onComplete) {
            if (m_onWrite) {
                m_onWrite();
            }
            finishing.onComplete(finishing.path);
        } else if (finishing.onFailure) {
            finishing.onFailure(finishing.error);
        }
    }
}

// The frame time is stored first, because the clocks read it when the sources ask for their
// timestamps: 1.5 seconds becomes 1,500,000,000. Finished recordings are reported even without a
// renderer; only the requests for new frames need one.
void MediaRecorderService::BeginFrame(double frameTime, Renderer* renderer) {
    *m_frameTime = std::llround(frameTime * 1e9);
    if (m_frameHook) {
        m_frameHook();
    }
    if (!m_finishing.empty()) {
        PollFinishing();
    }
    if (renderer == nullptr) {
        return;
    }
    // A snapshot: a source closed by a read-back handler must not be walked over.
    const std::vector<FrameSource*> sources = m_sources;
    for (FrameSource* source : sources) {
        // An earlier source's read-back may have closed and destroyed this one. The search
        // compares addresses only, so a stale pointer is never followed.
        if (std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end()) {
            source->RequestFrame(*renderer);
        }
    }
}

}  // namespace sheetlens
