#pragma once

// The one-euro filter: a low-pass whose cut-off frequency rises with the speed of the signal, so that a
// still value is smoothed hard (no jitter) and a moving one follows closely (little lag).

#include <span>
#include <vector>

namespace sheetlens {

struct OneEuroSettings {
    bool enabled = true;
    // Hz at standstill; lower is smoother and laggier.
    float minCutoff = 1.0F;
    // How fast the cut-off rises with speed (Hz per unit a second; units are pixels for corners).
    float beta = 2.0F;
    // Hz of the low-pass on the speed estimate.
    float derivativeCutoff = 5.0F;
};

// Filters a fixed number of channels, each on its own speed.
class OneEuroFilter {
  public:
    explicit OneEuroFilter(OneEuroSettings settings = {}) : m_settings(settings) {}

    // Replaces `values` by their filtered values at `time` (seconds). The first call after construction or
    // Reset, a call with another channel count, and a disabled filter pass the values through. A time
    // that does not advance counts as one frame at 30 per second.
    void Filter(std::span<float> values, double time);
    void Reset() { m_started = false; }

  private:
    OneEuroSettings m_settings;
    bool m_started = false;
    double m_time = 0.0;
    std::vector<float> m_values;
    std::vector<float> m_speeds;
};

}  // namespace sheetlens
