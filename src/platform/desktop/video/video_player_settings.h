#pragma once

#include <cstdint>

namespace sheetlens {

// The desktop video player's own settings.
struct VideoPlayerSettings {
    // Start again from the first frame at the end of the file.
    bool loop = true;
    // Play as soon as the video is prepared, without waiting for Play.
    bool autostart = false;
    // Gain of the video's sound, 0 to 1.
    float volume = 1.0F;
    // RealTime: a frame that is not decoded in time is skipped, the main loop never waits. Lockstep: the
    // main loop waits (a few seconds at most) until the due frame is decoded, so a run whose frames do
    // not follow the wall clock (headless runs, tests) shows every frame at its time.
    enum class Pacing : std::uint8_t { RealTime, Lockstep };
    Pacing pacing = Pacing::RealTime;
    // Decoded frames held ahead of the one shown.
    int queuedFrames = 4;
    // Larger pictures are refused before anything is allocated for them.
    int maxFrameWidth = 4096;
    int maxFrameHeight = 4096;
};

}  // namespace sheetlens
