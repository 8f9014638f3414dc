#pragma once

// Screen set-up at the start of a scene: the orientation lock and the sleep time-out.

#include "engine/engine.h"

namespace sheetlens {

class ScreenOrientationLandscapeLeft final : public ComponentOf<ScreenOrientationLandscapeLeft> {
  protected:
    void Start() override { platform().device->SetScreenOrientation(ScreenOrientation::LandscapeLeft); }
};

class ScreenOrientationPortrait final : public ComponentOf<ScreenOrientationPortrait> {
  protected:
    void Start() override { platform().device->SetScreenOrientation(ScreenOrientation::Portrait); }
};

class DontSleep final : public ComponentOf<DontSleep> {
  protected:
    void Start() override { platform().device->SetSleepTimeout(kSleepTimeoutNever); }
};

}  // namespace sheetlens
