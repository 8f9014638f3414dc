/*
 * Mixes each buffer down to mono, then walks it in steps of input rate over output rate,
 * interpolating between neighbours. The last sample and the fractional position carry over, so
 * calls must follow stream order.
 */
#include "capture/audio_conversion.h"

#include <cmath>
#include <cstddef>

namespace sheetlens {

void MonoResampler::Convert(std::span<const float> input, int rate, int channels, std::vector<float>& out) {
    if (rate < 1 || channels < 1) {
        return;
    }
    if (rate != m_inputRate) {
        m_inputRate = rate;
        m_position = 0;
        m_haveLast = false;
    }
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    m_mono.clear();
    if (m_haveLast) {
        m_mono.push_back(m_last);
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            sum += input[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
        }
        m_mono.push_back(sum / static_cast<float>(channels));
    }
    if (m_mono.empty()) {
        return;
    }
    // Equal rates are copied through and never set m_haveLast, so a stream at the output rate
    // stays on this path.
    if (rate == m_outputRate && !m_haveLast) {
        out.insert(out.end(), m_mono.begin(), m_mono.end());
        return;
    }
    const double step = static_cast<double>(rate) / m_outputRate;
    const auto last = static_cast<double>(m_mono.size() - 1);
    while (m_position < last) {
        const auto index = static_cast<std::size_t>(m_position);
        const auto fraction = static_cast<float>(m_position - static_cast<double>(index));
        out.push_back(m_mono[index] + (m_mono[index + 1] - m_mono[index]) * fraction);
        m_position += step;
    }
    // At 88,200 to 44,100 Hz the step is 2: four samples give outputs at 0 and 2, and position 4
    // becomes 1, counted from the kept sample.
    m_position -= last;
    m_last = m_mono.back();
    m_haveLast = true;
}

}  // namespace sheetlens
