/*
 * Runs command-line tools through a pipe and measures the sound they decode, so that a test can
 * ask how strong a tone is in a recorded file.
 */
#include "support/media_checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace sheetlens::testing {

std::string CommandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // fread returns 0 at the end of the output, which ends the loop; a short piece before that
        // is still appended.
        for (std::size_t read = 0; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, read);
        }
        pclose(pipe);
    }
    return output;
}

std::vector<float> MonoSound(const std::string& path) {
    const std::string pcm = CommandOutput("ffmpeg -v error -i '" + path + "' -vn -f f32le -ac 1 -ar 44100 -");
    // The division drops a trailing partial sample: 10 bytes give 2 floats, and 8 bytes are
    // copied.
    std::vector<float> sound(pcm.size() / sizeof(float));
    std::memcpy(sound.data(), pcm.data(), sound.size() * sizeof(float));
    return sound;
}

double ToneStrength(const std::vector<float>& samples, double frequency, int rate) {
    const double omega = 2 * std::numbers::pi * frequency / rate;
    double previous = 0;
    double beforePrevious = 0;
    for (float sample : samples) {
        const double current = sample + 2 * std::cos(omega) * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         2 * std::cos(omega) * previous * beforePrevious;
    // Dividing by the count makes the result independent of the length; no samples give 0/0, a
    // NaN.
    return std::sqrt(power) / static_cast<double>(samples.size());
}

}  // namespace sheetlens::testing
