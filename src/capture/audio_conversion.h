#pragma once

// Microphone sound to the recording's format: the device's channels mixed down to mono, its rate
// resampled linearly to the recording's. Devices do not always give what was asked for, so every buffer
// is converted from what it says it holds.

#include <span>
#include <vector>

namespace sheetlens {

class MonoResampler {
  public:
    explicit MonoResampler(int outputRate) : m_outputRate(outputRate) {}

    // Appends the conversion of `input` (interleaved, `channels` channels at `rate` Hz) to `out`. Buffers
    // of one stream are continued seamlessly; a change of rate starts afresh. Nothing for a rate or a
    // channel count below 1.
    void Convert(std::span<const float> input, int rate, int channels, std::vector<float>& out);

  private:
    int m_outputRate;
    int m_inputRate = 0;
    // Position of the next output sample in input samples, counted from the previous buffer's last sample.
    double m_position = 0;
    float m_last = 0;
    bool m_haveLast = false;
    std::vector<float> m_mono;
};

}  // namespace sheetlens
