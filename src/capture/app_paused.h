#pragma once

// Stops a recording when the app goes to the background; losing focus alone (a system dialog over the
// app) does not.

#include "engine/engine.h"

namespace sheetlens {

class RecordButton;

class AppPaused final : public ComponentOf<AppPaused> {
  public:
    // ---- Peers, taken at set-up from the same object ----
    sheetlens::RecordButton* RecordButton = nullptr;

    // ---- State ----
    // The last pause or focus state the platform reported.
    bool isPaused = false;

    // ---- Operations ----
    // Stops a running recording.
    void CheckIfRecording();

  protected:
    void Start() override;
    void OnApplicationFocus(bool focused) override;
    void OnApplicationPause(bool paused) override;
};

}  // namespace sheetlens
