#pragma once

// The software mixer behind the desktop audio sources.
//
// Threads: sources are driven from the main loop; Mix() runs on the output device's thread (SDL's audio
// callback). Everything the two share (which clip each source plays, its position, gain, loop flag and
// playing flag) lives in the voices and is guarded by one mutex. Mix() holds it for one buffer of a few
// milliseconds, so a source call waits at most that long. Clips are only ever released on the main loop:
// a voice refers to its clip by a plain pointer while its source owns the shared reference.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio.h"

namespace sheetlens {

// The one format of decoded sound and of the mix: 48 kHz, two interleaved channels.
inline constexpr int kMixRate = 48000;
inline constexpr int kMixChannels = 2;

// Decoded sound as 16-bit samples, interleaved left/right at kMixRate.
class PcmAudioClip final : public AudioClip {
  public:
    // A trailing half frame is dropped.
    explicit PcmAudioClip(std::vector<std::int16_t> samples);

    double LengthSeconds() const override { return static_cast<double>(FrameCount()) / kMixRate; }
    std::size_t FrameCount() const { return m_samples.size() / kMixChannels; }
    std::span<const std::int16_t> Samples() const { return m_samples; }

  private:
    std::vector<std::int16_t> m_samples;
};

class AudioMixer {
  public:
    // onPlay runs on the main loop at every Play of a source with a clip, before the voice starts; the
    // output device opens itself from it.
    explicit AudioMixer(std::function<void()> onPlay = {});
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // A source mixed here. The mixer must outlive it. A clip that is not a PcmAudioClip plays as silence.
    std::unique_ptr<AudioSource> CreateSource();

    // Output thread: overwrites `out` (interleaved stereo, -1..1) with the sum of the playing voices,
    // each at its gain, clipped. A voice that reaches the end of its clip stops unless it loops.
    void Mix(std::span<float> out);

  private:
    friend class MixerSource;

    struct Voice {
        const PcmAudioClip* clip = nullptr;
        std::size_t frame = 0;
        float gain = 1.0F;
        bool loop = false;
        bool playing = false;
    };

    std::function<void()> m_onPlay;
    std::mutex m_mutex;
    // The voices of the live sources; owned by them, guarded by m_mutex.
    std::vector<Voice*> m_voices;
};

}  // namespace sheetlens
