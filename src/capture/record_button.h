#pragma once

// The record button: starts and stops a recording, watches its time limit and shows the time left (its
// own image empties while the countdown image fills, and its caption reads "Stop" with the time recorded).

#include <string>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class CameraARRecorder;

class RecordButton final : public ComponentOf<RecordButton> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::CameraARRecorder* CameraARRecorder = nullptr;

    // ---- Designer settings ----
    // Seconds; read as limited to 1 to 120 (a settings file may give anything).
    float MaxRecordingTime = 120;
    ImageView* button = nullptr;
    ImageView* countdown = nullptr;
    // The caption: kIdleCaption, and "Stop 0:07" while a recording runs.
    Label* caption = nullptr;

    // ---- State ----
    // A recording runs and its time limit is watched.
    bool pressed = false;
    // True after a start press, false after a stop.
    bool onOff = false;

    // ---- Operations ----
    // Bound to the button: starts a recording, or stops the running one.
    void StartStopRecording();
    // A full button face and an empty countdown image.
    void Reset();
    void StopTimeEnded();
    // Arms the limit at once, waits 0.2 s, then shows the time left each frame until a stop or the limit.
    FrameTask Countdown();

    static constexpr float kMinRecordingTime = 1;
    static constexpr float kMaxRecordingTime = 120;
    float RecordingLimit() const;

    static constexpr const char* kIdleCaption = "Record";
    // "Stop m:ss", whole seconds cut towards zero.
    static std::string StopCaption(double elapsedSeconds);

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override {
        map.Remap(button);
        map.Remap(countdown);
        map.Remap(caption);
    }

  private:
    void ShowElapsed();

    TaskHandle m_countdown;
    double m_startedAt = 0;  // frame time of the start press
};

}  // namespace sheetlens
