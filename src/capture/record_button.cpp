#include "capture/record_button.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "capture/camera_ar_recorder.h"

namespace sheetlens {

void RecordButton::Start() {
    CameraARRecorder = FindObjectOfType<sheetlens::CameraARRecorder>();
    Reset();
}

// NaN is caught first because clamp would pass it on, and a NaN limit would never let the
// countdown reach 1.
float RecordButton::RecordingLimit() const {
    if (std::isnan(MaxRecordingTime)) {
        return kMaxRecordingTime;
    }
    return std::clamp(MaxRecordingTime, kMinRecordingTime, kMaxRecordingTime);
}

std::string RecordButton::StopCaption(double elapsedSeconds) {
    const auto seconds = static_cast<long>(std::max(0.0, elapsedSeconds));
    return fmt::format("Stop {}:{:02}", seconds / 60, seconds % 60);
}

void RecordButton::ShowElapsed() {
    if (caption != nullptr) {
        caption->text = StopCaption(time().time - m_startedAt);
    }
}

void RecordButton::Reset() {
    if (caption != nullptr) {
        caption->text = kIdleCaption;
    }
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
        m_startedAt = time().time;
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
    // A stop within the first 0.2 s ends the countdown before it could put the caption back.
    if (caption != nullptr) {
        caption->text = kIdleCaption;
    }
}

void RecordButton::StopTimeEnded() {
    StartStopRecording();
    log().Info("Time ENDED");
}

FrameTask RecordButton::Countdown() {
    pressed = true;
    ShowElapsed();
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
        ShowElapsed();
        co_await NextFrame();
    }
    Reset();
    if (pressed) {
        StopTimeEnded();
    }
}

}  // namespace sheetlens
