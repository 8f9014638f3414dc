#pragma once

// Reading recorded files back through the ffmpeg tools, for the recorder's tests.

#include <string>
#include <vector>

namespace sheetlens::testing {

// What the shell command writes to its standard output; empty when it cannot be run.
std::string CommandOutput(const std::string& command);

// The file's sound as 44,100 Hz mono samples; empty when it has none.
std::vector<float> MonoSound(const std::string& path);

// Relative strength of `frequency` in the signal (Goertzel): 0 to about 0.5 for a full-scale sine,
// about 0.25 for a sine of amplitude 0.5.
double ToneStrength(const std::vector<float>& samples, double frequency, int rate);

}  // namespace sheetlens::testing
