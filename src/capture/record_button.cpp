#include "capture/record_button.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/camera_ar_recorder.h"

namespace sheetlens {

void RecordButton::Start() {
    CameraARRecorder = FindObjectOfType<sheetlens::CameraARRecorder>();
    Reset();
}

float RecordButton::RecordingLimit() const {
    if (std::isnan(MaxRecordingTime)) {
        return kMaxRecordingTime;
    }
    return std::clamp(MaxRecordingTime, kMinRecordingTime, kMaxRecordingTime);
}

void RecordButton::Reset() {
    if (button != nullptr) {
        button->fillAmount = 1;
    }
    if (countdown != nullptr) {
        countdown->fillAmount = 0;
    }
}

void RecordButton::StartStopRecording() {
    engine().StartIfDue(*this);  // pressed in the frame the button appeared
    const bool wasOn = std::exchange(onOff, !onOff);
    if (!wasOn) {
        // A countdown of a recording stopped within its first 0.2 s must not wake up for this one.
        StopTask(m_countdown);
        m_countdown = StartTask(Countdown());
        if (CameraARRecorder != nullptr) {
            CameraARRecorder->StartRecording();
        } else {
            log().Error("Cannot record: this screen has no recorder");
        }
        if (CameraARRecorder == nullptr || !CameraARRecorder->IsRecording()) {
            // Nothing records: the button is not left counting down a recording that does not exist.
            onOff = false;
            pressed = false;
            StopTask(m_countdown);
            Reset();
        }
        return;
    }
    pressed = false;
    if (CameraARRecorder != nullptr) {
        CameraARRecorder->StopRecording();
    }
}

void RecordButton::StopTimeEnded() {
    StartStopRecording();
    log().Info("Time ENDED");
}

FrameTask RecordButton::Countdown() {
    pressed = true;
    co_await WaitForSeconds(0.2);
    if (!pressed) {
        co_return;
    }
    const double startTime = time().time;
    const double limit = RecordingLimit();
    while (pressed) {
        const double fraction = (time().time - startTime) / limit;
        if (fraction >= 1) {
            break;
        }
        if (countdown != nullptr) {
            countdown->fillAmount = static_cast<float>(fraction);
        }
        if (button != nullptr) {
            button->fillAmount = static_cast<float>(1 - fraction);
        }
        co_await NextFrame();
    }
    Reset();
    if (pressed) {
        StopTimeEnded();
    }
}

}  // namespace sheetlens
