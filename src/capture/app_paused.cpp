/*
 * Turns the platform's focus and pause reports into one flag and ends a running recording on a
 * pause, going through the record button so that its state and the recorder's change together.
 */
#include "capture/app_paused.h"

#include <string>

#include "capture/record_button.h"

namespace sheetlens {

namespace {

const char* TrueFalse(bool value) {
    return value ? "True" : "False";
}

}  // namespace

void AppPaused::Start() {
    RecordButton = GetComponent<sheetlens::RecordButton>();
}

void AppPaused::OnApplicationFocus(bool focused) {
    isPaused = !focused;
    log().Info(std::string("PAUSED 1: ") + TrueFalse(isPaused));
}

void AppPaused::OnApplicationPause(bool paused) {
    isPaused = paused;
    // StartStopRecording is a toggle: without the test of `pressed`, a pause while nothing records
    // would start a recording.
    if (paused && RecordButton != nullptr && RecordButton->pressed) {
        RecordButton->StartStopRecording();
    }
    log().Info(std::string("PAUSED 2: ") + TrueFalse(isPaused));
}

void AppPaused::CheckIfRecording() {
    if (RecordButton != nullptr && RecordButton->pressed) {
        RecordButton->StartStopRecording();
    }
}

}  // namespace sheetlens
