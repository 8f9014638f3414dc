/*
 * Turns database pictures into candidates of a private recognition tracker and queues the ones it
 * finds for the main tracker. SetFrame drives it all: it pumps the database, runs recognition,
 * then moves the finds out of the candidate list. Candidates only note themselves in the shared
 * m_found during the tracker's update; the queue and the unloading are dealt with afterwards.
 * Results and errors pile up until their Take methods empty them.
 */
#include "platform/portable/tracking/opencv_cloud_recognition.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace sheetlens {

// A database target waiting in the recognition tracker; found means recognised in this frame.
class OpenCvCloudRecognition::Candidate final : public TrackingListener {
  public:
    Candidate(ImageTarget target, std::vector<Candidate*>& found)
        : m_target(std::move(target)), m_found(found) {}

    const ImageTarget* Target() const override { return &m_target; }
    const ImageTarget& target() const { return m_target; }

    void OnFound() override { m_found.push_back(this); }
    void OnTracking(const glm::mat4& /*pose*/) override {}
    void OnLost() override {}

  private:
    ImageTarget m_target;
    std::vector<Candidate*>& m_found;
};

// The recognition tracker is built from m_settings, since the parameter has been moved from by
// then; this relies on m_settings being declared before m_recognition.
OpenCvCloudRecognition::OpenCvCloudRecognition(ImageTracker& tracker, ImageTrackingEngine& engine,
                                               std::unique_ptr<TargetDatabase> database,
                                               OpenCvCloudRecognitionSettings settings)
    : m_tracker(tracker),
      m_engine(engine),
      m_database(std::move(database)),
      m_settings(std::move(settings)),
      m_recognition(m_settings.recognition) {}

// Defined here, where Candidate is complete, because the header only declares it and the list of
// unique_ptr needs its destructor.
OpenCvCloudRecognition::~OpenCvCloudRecognition() = default;

void OpenCvCloudRecognition::Pump() {
    m_database->Pump();
    if (m_database->State() == TargetDatabaseState::Failed && !m_failureReported) {
        m_failureReported = true;
        m_errors.push_back(
            fmt::format("target database {}: {}", m_database->Location(), m_database->FailureText()));
    }
    MakeTargets();
    for (std::string& error : m_database->TakeErrors()) {
        m_errors.push_back(fmt::format("target database {}: {}", m_database->Location(), error));
    }
}

void OpenCvCloudRecognition::MakeTargets() {
    // At least one, so that a setting of zero still makes progress and a negative one does not
    // wrap to a huge count.
    const auto count = static_cast<std::size_t>(std::max(1, m_settings.targetsPerFrame));
    for (TargetDatabasePicture& picture : m_database->TakePictures(count)) {
        const TargetDatabaseEntry& entry = picture.entry;
        Result<Image> image = m_engine.DecodeImage(picture.bytes);
        if (!image) {
            m_errors.push_back(fmt::format("target {}: picture {} could not be decoded: {}", entry.uid,
                                           entry.picture, image.error()));
            continue;
        }
        ImageTargetParameters parameters;
        parameters.image = std::move(image).value();
        parameters.name = entry.name;
        parameters.uid = entry.uid;
        parameters.metadata = entry.metadata;
        parameters.scale = entry.scale;
        Result<ImageTarget> target = m_engine.CreateImageTarget(parameters);
        if (!target) {
            m_errors.push_back(fmt::format("target {}: {}", entry.uid, target.error()));
            continue;
        }
        // On the heap, so that the address given to the tracker stays the same when the pointer
        // moves into m_candidates.
        auto candidate = std::make_unique<Candidate>(std::move(target).value(), m_found);
        bool loaded = false;
        // The callback writes to a local that is read right after, so it has to run before
        // LoadTarget returns.
        m_recognition.LoadTarget(*candidate,
                                 [&loaded](const ImageTarget*, bool success) { loaded = success; });
        if (!loaded) {
            m_errors.push_back(fmt::format("target {}: the recognition tracker refused it", entry.uid));
            continue;
        }
        m_candidates.push_back(std::move(candidate));
    }
}

void OpenCvCloudRecognition::SetFrame(const CameraFrame& frame) {
    Pump();
    // Counted even while no candidate waits, so the interval follows the frames given: with 3,
    // frames 0, 3 and 6 are looked at.
    const std::int64_t given = m_framesGiven++;
    if (m_candidates.empty() || given % std::max(1, m_settings.recognitionInterval) != 0) {
        return;
    }
    m_recognition.SetFrame(frame);
    m_found.clear();
    m_recognition.Update();
    // Handed over after the walk, not from inside it, and dropped here: the main tracker follows it now.
    for (Candidate* candidate : m_found) {
        const ImageTarget& target = candidate->target();
        // Entries sharing a uid are queued once; a later find is still unloaded and dropped below.
        if (m_handedOver.insert(target.uid).second) {
            m_recognised.push_back(target);
        }
        // Unloaded before it is destroyed, as the tracker holds a plain pointer to it. The erase
        // ends the life of `target` too, so the queue took its copy first.
        m_recognition.UnloadTarget(*candidate, {});
        std::erase_if(m_candidates, [candidate](const auto& owned) { return owned.get() == candidate; });
    }
    m_found.clear();
}

std::vector<ImageTarget> OpenCvCloudRecognition::TakeRecognised() {
    return std::exchange(m_recognised, {});
}

// MakeTargets deals with each picture it takes within the same call, so none waits in between and
// the database's word is enough.
bool OpenCvCloudRecognition::Ready() const {
    return m_database->Finished();
}

std::size_t OpenCvCloudRecognition::TargetCount() const {
    return m_candidates.size();
}

std::vector<std::string> OpenCvCloudRecognition::TakeErrors() {
    return std::exchange(m_errors, {});
}

}  // namespace sheetlens
