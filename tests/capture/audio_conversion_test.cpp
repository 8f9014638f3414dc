/*
 * Feeds generated tones through MonoResampler in buffers of different sizes and checks the mono
 * output by its length, pitch and peak. Output is appended to one vector across calls, so a fault
 * where two buffers meet would show in the totals. A second test covers channel mixing and formats
 * that must add nothing.
 */
#include "capture/audio_conversion.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace sheetlens {
namespace {

// Interleaved: every channel carries the same sine.
std::vector<float> Tone(double frequency, int rate, int channels, double seconds) {
    std::vector<float> samples;
    const auto frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate));
        samples.insert(samples.end(), static_cast<std::size_t>(channels), value);
    }
    return samples;
}

int RisingZeroCrossings(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Counting only upward crossings gives one per period, so a second of 440 Hz has about
        // 440.
        crossings += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
    }
    return crossings;
}

TEST(MonoResampler, ConvertsAnyRateAndChannelCountTo44100MonoKeepingThePitch) {
    struct Case {
        int rate;
        int channels;
        int buffers;  // the second of tone split into this many buffers
    };
    for (const Case& c :
         {Case{44100, 1, 1}, Case{48000, 2, 1}, Case{48000, 2, 7}, Case{22050, 1, 3}, Case{16000, 6, 10}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.buffers);
        const std::vector<float> tone = Tone(440, c.rate, c.channels, 1.0);
        MonoResampler resampler(44100);
        std::vector<float> out;
        // Counts samples per frame, one for each channel.
        const std::size_t frameBytes = static_cast<std::size_t>(c.channels);
        // Dividing in whole frames keeps a frame's channels together. For 48000 Hz stereo in 7
        // buffers this is 48000 / 7 = 6857 frames, or 13714 samples; the one frame left over goes
        // out as an eighth, shorter buffer.
        const std::size_t perBuffer =
            tone.size() / frameBytes / static_cast<std::size_t>(c.buffers) * frameBytes;
        for (std::size_t at = 0; at < tone.size(); at += perBuffer) {
            const std::size_t count = std::min(perBuffer, tone.size() - at);
            resampler.Convert(std::span<const float>(tone).subspan(at, count), c.rate, c.channels, out);
        }
        EXPECT_NEAR(static_cast<double>(out.size()), 44100, 2);
        EXPECT_NEAR(RisingZeroCrossings(out), 440, 1);
        float peak = 0;
        for (float value : out) {
            peak = std::max(peak, std::abs(value));
        }
        EXPECT_NEAR(peak, 0.5, 0.01);
    }
}

TEST(MonoResampler, MixesChannelsDownAndIgnoresNonsenseFormats) {
    MonoResampler resampler(44100);
    std::vector<float> out;
    // Each pair is averaged: (1 + 0) / 2 = 0.5 and (0.5 - 0.5) / 2 = 0.
    resampler.Convert(std::vector<float>{1.0F, 0.0F, 0.5F, -0.5F}, 44100, 2, out);
    EXPECT_EQ(out, (std::vector<float>{0.5F, 0.0F}));
    // A rate or channel count of zero must leave `out` at its two earlier samples.
    resampler.Convert(std::vector<float>{1.0F}, 0, 1, out);
    resampler.Convert(std::vector<float>{1.0F}, 44100, 0, out);
    EXPECT_EQ(out.size(), 2U);
}

}  // namespace
}  // namespace sheetlens
