/*
 * Smooths a set of values in place, keeping each channel's last output and smoothed speed between
 * calls. The speed sets the cut-off, and the cut-off sets how far the output moves towards the new
 * value.
 */
#include "platform/portable/tracking/one_euro_filter.h"

#include <algorithm>
#include <cmath>

namespace sheetlens {
namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kFallbackStep = 1.0 / 30.0;
// Longer gaps than this are a pause, not a frame step: the filter would otherwise jump in one go.
constexpr double kMaxStep = 0.5;

// Share of the way to a new value covered in one step: at 1 Hz and 1/30 s, tau is about 0.159 and
// the result about 0.17.
float Alpha(double cutoff, double step) {
    double tau = 1.0 / (2.0 * kPi * cutoff);
    return static_cast<float>(1.0 / (1.0 + tau / step));
}

}  // namespace

void OneEuroFilter::Filter(std::span<float> values, double time) {
    if (!m_settings.enabled) {
        return;
    }
    if (!m_started || m_values.size() != values.size()) {
        m_values.assign(values.begin(), values.end());
        m_speeds.assign(values.size(), 0.0F);
        m_time = time;
        m_started = true;
        return;
    }
    double step = time - m_time;
    if (!(step > 0.0) || step > kMaxStep) {
        step = kFallbackStep;
    }
    m_time = time;
    float speedAlpha = Alpha(std::max(1e-3, static_cast<double>(m_settings.derivativeCutoff)), step);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Measured from the last filtered value, not the last raw one, so lag itself raises the
        // cut-off.
        float speed = static_cast<float>((values[i] - m_values[i]) / step);
        m_speeds[i] += speedAlpha * (speed - m_speeds[i]);
        double cutoff = std::max(
            1e-3, static_cast<double>(m_settings.minCutoff + m_settings.beta * std::fabs(m_speeds[i])));
        m_values[i] += Alpha(cutoff, step) * (values[i] - m_values[i]);
        values[i] = m_values[i];
    }
}

}  // namespace sheetlens
