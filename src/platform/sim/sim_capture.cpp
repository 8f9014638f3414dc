/*
 * Keeps in memory what callers ask of the gallery, recording and microphone services, so a test
 * can read it back or play the platform's side. A recording passes through three hands:
 * CreateRecorder makes a shared record, the recorder fills it until Close, and Finish then marks
 * it completed and calls one of its handlers. Handlers are copied or fetched under a lock but
 * called with none held, so they may call back into these objects. Getters that lock return
 * copies, which stay valid while other threads go on adding.
 */
#include "platform/sim/sim_capture.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/files.h"
#include "platform/storage_layout.h"

namespace sheetlens {

// ---- Gallery -------------------------------------------------------------------------------------

std::vector<std::string> SimGallerySaver::Album(const std::string& album) const {
    std::lock_guard lock(m_mutex);
    auto found = m_albums.find(album);
    return found == m_albums.end() ? std::vector<std::string>{} : found->second;
}

// Checks run in a fixed order: source file, album name, permission, then the final name. A call
// that returns an error leaves no entry in m_saves, while one answered with a permission other
// than Granted is recorded with an empty savedName.
Result<GalleryPermission> SimGallerySaver::Save(bool video, std::string_view sourcePath,
                                                std::string_view album, std::string_view nameFormat) {
    std::lock_guard lock(m_mutex);
    // The error_code overload keeps a failed file query from throwing; it then counts as a missing
    // file.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(std::filesystem::path(sourcePath), ignored)) {
        return Error{"no such file: " + std::string(sourcePath)};
    }
    if (!IsSafeFileName(album)) {
        return Error{"not an album name: \"" + std::string(album) + "\""};
    }
    SimGallerySave save{
        video, std::string(sourcePath), std::string(album), std::string(nameFormat), m_permission, {}};
    if (m_permission == GalleryPermission::Granted) {
        auto& names = m_albums[save.album];
        std::string format(nameFormat);
        auto placeholder = format.find("{0}");
        std::string name = format;
        // Only the first "{0}" is replaced, by the lowest number that gives a free name. With
        // "IMG_{0}.png" and IMG_1.png already in the album, number 1 collides and number 2 yields
        // IMG_2.png. A format without the placeholder skips the loop and is used as it stands.
        for (int number = 1; placeholder != std::string::npos; ++number) {
            name = format.substr(0, placeholder) + std::to_string(number) + format.substr(placeholder + 3);
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                break;
            }
        }
        // Checked after the number is filled in, because the finished name is what has to be a
        // valid file name.
        if (!IsSafeFileName(name)) {
            return Error{"not a file name: \"" + name + "\""};
        }
        // Only a format without a placeholder can get here with a taken name, since the loop above
        // ends on a free one.
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return Error{"already in the album: " + name};
        }
        names.push_back(name);
        save.savedName = name;
    }
    m_saves.push_back(std::move(save));
    return m_permission;
}

// ---- Recording -----------------------------------------------------------------------------------

std::vector<std::int64_t> SimRecording::SampleTimestamps() const {
    std::lock_guard lock(m_mutex);
    return m_sampleTimestamps;
}

std::vector<std::int64_t> SimRecording::FrameTimestamps() const {
    std::lock_guard lock(m_mutex);
    return m_frameTimestamps;
}

std::size_t SimRecording::SampleCount() const {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

bool SimRecording::Closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// Also true after Fail, because Finish sets the same flag for both outcomes.
bool SimRecording::Completed() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
}

// Each clock has its own zero, set by its first reading and not by its creation. If the wall time
// is 5000 at the first call and 7500 at the next, the results are 0 and 2500.
class SimRecordingService::SimClock final : public RecordingClock {
  public:
    explicit SimClock(const std::atomic<std::int64_t>& wallTime) : m_wallTime(wallTime) {}

    std::int64_t Timestamp() override {
        std::lock_guard lock(m_mutex);
        // Read under the lock, so that the thread which sets m_first also took the earliest
        // reading; otherwise another thread could hold an older value and get a negative time.
        std::int64_t now = m_wallTime.load();
        if (!m_first) {
            m_first = now;
        }
        return now - *m_first;
    }

  private:
    const std::atomic<std::int64_t>& m_wallTime;
    std::mutex m_mutex;
    std::optional<std::int64_t> m_first;
};

// Writes into a SimRecording it shares with the service, so the data outlives the recorder. Once
// closed, further commits are noted in the log and dropped, leaving counts and timestamps
// unchanged.
class SimRecordingService::SimRecorder final : public Mp4Recorder {
  public:
    SimRecorder(std::shared_ptr<SimRecording> recording, UnexpectedCallLog& unexpected)
        : m_recording(std::move(recording)), m_unexpected(unexpected) {}

    void CommitSamples(std::span<const float> samples, std::int64_t timestamp) override {
        std::unique_lock lock(m_recording->m_mutex);
        if (m_recording->m_closed) {
            // Released before logging, so that code run by the log can query this recording
            // without locking the same mutex twice.
            lock.unlock();
            m_unexpected.Record("CommitSamples after Close");
            return;
        }
        // Counts single floats over all buffers, whereas timestamps are kept per buffer: two
        // buffers of 960 floats give a count of 1920 and two timestamps.
        m_recording->m_samples += samples.size();
        m_recording->m_sampleTimestamps.push_back(timestamp);
    }

    void CommitFrame(Image /*frame*/, std::int64_t timestamp) override {
        std::unique_lock lock(m_recording->m_mutex);
        if (m_recording->m_closed) {
            lock.unlock();
            m_unexpected.Record("CommitFrame after Close");
            return;
        }
        m_recording->m_frameTimestamps.push_back(timestamp);
    }

    void Close() override {
        std::unique_lock lock(m_recording->m_mutex);
        if (m_recording->m_closed) {
            lock.unlock();
            m_unexpected.Record("Close of a closed recorder");
            return;
        }
        m_recording->m_closed = true;
    }

    void SetFailureHandler(FailureHandler onFailure) override {
        std::lock_guard lock(m_recording->m_mutex);
        m_recording->m_onFailure = std::move(onFailure);
    }

  private:
    std::shared_ptr<SimRecording> m_recording;
    UnexpectedCallLog& m_unexpected;
};

// Stands for one unit in the service's open count, from construction to the first Close. Copying
// is deleted because a copy would take that unit off a second time.
class SimRecordingService::SimFrameSource final : public CameraFrameSource {
  public:
    explicit SimFrameSource(SimRecordingService& service) : m_service(service) {
        ++m_service.m_openFrameSources;
    }
    ~SimFrameSource() override { Close(); }
    SimFrameSource(const SimFrameSource&) = delete;
    SimFrameSource& operator=(const SimFrameSource&) = delete;

    void Close() override {
        // The flag makes Close repeatable: the destructor calls it again after an explicit Close,
        // and the count must drop once.
        if (m_open) {
            m_open = false;
            --m_service.m_openFrameSources;
        }
    }

  private:
    SimRecordingService& m_service;
    bool m_open = true;
};

bool SimRecordingService::Complete(std::size_t recording, const std::string& path) {
    return Finish(recording, path, true);
}

bool SimRecordingService::Fail(std::size_t recording, const std::string& error) {
    return Finish(recording, error, false);
}

// Shared end of Complete and Fail. The index is the position in creation order, and `text` is the
// path on success or the error on failure. A recording can be finished once, whichever way it
// ends.
bool SimRecordingService::Finish(std::size_t recording, const std::string& text, bool succeeded) {
    // Holding a shared pointer lets the service's mutex go before the recording's own is taken, so
    // the two are never held together here.
    std::shared_ptr<SimRecording> target;
    {
        std::lock_guard lock(m_mutex);
        if (recording < m_recordings.size()) {
            target = m_recordings[recording];
        }
    }
    if (!target) {
        m_unexpected.Record("Complete of an unknown recording " + std::to_string(recording));
        return false;
    }
    bool completable = false;
    Mp4Recorder::FailureHandler onFailure;
    {
        std::lock_guard lock(target->m_mutex);
        completable = target->m_closed && !target->m_completed;
        // Marked before the handler runs, so a second Complete or Fail, from another thread or
        // from inside the handler, is turned down.
        target->m_completed = target->m_completed || completable;
        onFailure = target->m_onFailure;
    }
    if (!completable) {
        m_unexpected.Record("Complete of a recording that is not closed, or completed already");
        return false;
    }
    // The completion handler is const and set at construction, so it needs no lock; the failure
    // handler can be replaced, hence the copy above. A missing handler still counts as finished
    // and returns true.
    if (succeeded && target->m_onComplete) {
        target->m_onComplete(text);
    } else if (!succeeded && onFailure) {
        onFailure(text);
    }
    return true;
}

std::unique_ptr<RecordingClock> SimRecordingService::CreateClock() {
    return std::make_unique<SimClock>(m_wallTime);
}

Result<std::unique_ptr<Mp4Recorder>> SimRecordingService::CreateRecorder(
    const Mp4RecorderSettings& settings, Mp4Recorder::CompletionHandler onComplete) {
    if (!m_nextRecorderError.empty()) {
        // The exchange empties the stored error, so just one creation fails. No recording is added
        // for it, and the indices of later ones do not shift.
        return Error{std::exchange(m_nextRecorderError, {})};
    }
    auto recording = std::make_shared<SimRecording>(settings, std::move(onComplete));
    {
        std::lock_guard lock(m_mutex);
        m_recordings.push_back(recording);
    }
    return std::unique_ptr<Mp4Recorder>(std::make_unique<SimRecorder>(std::move(recording), m_unexpected));
}

std::unique_ptr<CameraFrameSource> SimRecordingService::CreateCameraFrameSource(Mp4Recorder& /*recorder*/,
                                                                                RecordingClock& /*clock*/) {
    return std::make_unique<SimFrameSource>(*this);
}

std::vector<std::shared_ptr<SimRecording>> SimRecordingService::Recordings() const {
    std::lock_guard lock(m_mutex);
    return m_recordings;
}

// ---- Microphone ----------------------------------------------------------------------------------

Status SimMicrophone::StartCapture(std::string_view device, int sampleRate, int channelCount,
                                   SampleHandler onSamples) {
    // An unknown device or a capture already running is refused before anything is stored, so
    // Starts() lists successful starts only and the running handler stays in place.
    if (std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end()) {
        return Error{"no such microphone: " + std::string(device)};
    }
    std::lock_guard lock(m_mutex);
    if (m_capturing) {
        return Error{"a capture is running"};
    }
    m_starts.push_back({std::string(device), sampleRate, channelCount});
    m_capturing = true;
    m_handler = std::move(onSamples);
    return Status::Ok();
}

void SimMicrophone::StopCapture() {
    std::lock_guard lock(m_mutex);
    // Counts every call, even when no capture is running.
    ++m_stops;
    m_capturing = false;
    m_handler = nullptr;
}

bool SimMicrophone::Deliver(std::span<const float> samples, int sampleRate, int channelCount,
                            std::int64_t timestamp) {
    // The handler is called through a copy, outside the lock, so it can itself call StopCapture or
    // Capturing without deadlock.
    SampleHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler) {
        return false;
    }
    handler(samples, sampleRate, channelCount, timestamp);
    return true;
}

bool SimMicrophone::Capturing() const {
    std::lock_guard lock(m_mutex);
    return m_capturing;
}

}  // namespace sheetlens
