#pragma once

// Cloud recognition against a target database, on the OpenCV tracker: the database's pictures become
// targets of a recognition-only tracker of its own, and every camera frame is looked at by it. A target
// it finds is handed over through TakeRecognised (once per uid and run) and dropped from the
// recognition tracker: from then on the main tracker, into which the app loads it, follows it.
//
// Per frame, on the main loop: SetFrame(frame) pumps the database, makes a few more of its pictures
// into targets and recognises the frame. The tracker component hands the same frame to the main
// tracker; a target recognised here is then found by the main tracker in the same engine frame, since
// the cloud recognition component runs before the tracker component.
//
// Targets are made by the engine the main tracker's other targets come from, so that runtime ids stay
// unique among everything the main tracker has loaded. Nothing throws; problems are lines in
// TakeErrors(), which the cloud recognition component logs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/target_database.h"
#include "platform/tracking.h"

namespace sheetlens {

struct OpenCvCloudRecognitionSettings {
    // Of the recognition tracker. Several targets may be recognised in one frame; each is handed over
    // at once, so it never takes a tracking slot for long. Within the frame, so that the main tracker
    // can find a handed-over target in the same one.
    OpenCvTrackingSettings recognition = [] {
        OpenCvTrackingSettings settings;
        settings.maxSimultaneousTargets = 4;
        settings.recognitionThread = RecognitionThread::Caller;
        return settings;
    }();
    // Pictures made into targets per frame: each costs a feature pass over the picture.
    int targetsPerFrame = 2;
    // Recognition looks at every n-th frame given to SetFrame.
    int recognitionInterval = 1;
};

class OpenCvCloudRecognition final : public CloudRecognition {
  public:
    // `tracker` is the main tracker, handed out by Tracker(); `engine` makes the targets (the engine of
    // the main tracker's targets). Both must outlive the recognition.
    OpenCvCloudRecognition(ImageTracker& tracker, ImageTrackingEngine& engine,
                           std::unique_ptr<TargetDatabase> database,
                           OpenCvCloudRecognitionSettings settings = {});
    ~OpenCvCloudRecognition() override;
    OpenCvCloudRecognition(const OpenCvCloudRecognition&) = delete;
    OpenCvCloudRecognition& operator=(const OpenCvCloudRecognition&) = delete;

    // Advances the database's load and makes up to targetsPerFrame of its pictures into targets.
    void Pump();
    // Pump, then recognition on `frame` (not kept); a uid found for the first time is queued.
    void SetFrame(const CameraFrame& frame) override;

    std::vector<ImageTarget> TakeRecognised() override;
    ImageTracker& Tracker() override { return m_tracker; }

    // True once the database has loaded (or failed) and every picture is a target or was refused.
    bool Ready() const;
    // Targets waiting to be recognised.
    std::size_t TargetCount() const;
    const TargetDatabase& Database() const { return *m_database; }
    // The database's skipped entries, refused pictures and a failed load, oldest first.
    std::vector<std::string> TakeErrors() override;

  private:
    class Candidate;

    void MakeTargets();
    void Recognise(const CameraFrame& frame);

    ImageTracker& m_tracker;
    ImageTrackingEngine& m_engine;
    std::unique_ptr<TargetDatabase> m_database;
    OpenCvCloudRecognitionSettings m_settings;
    bool m_failureReported = false;
    std::int64_t m_framesGiven = 0;
    // Filled by the candidates' OnFound during one recognition walk.
    std::vector<Candidate*> m_found;
    // Loaded into m_recognition, which keeps plain pointers to them: declared before it, they outlive it.
    std::vector<std::unique_ptr<Candidate>> m_candidates;
    OpenCvImageTracker m_recognition;
    std::set<std::string, std::less<>> m_handedOver;
    std::vector<ImageTarget> m_recognised;
    std::vector<std::string> m_errors;
};

}  // namespace sheetlens
