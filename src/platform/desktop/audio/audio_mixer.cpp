/*
 * Adds up the playing clips of many sources into one stereo float buffer. Each MixerSource
 * registers its own Voice with the mixer when built and removes it when destroyed; its setters
 * change that voice under the mutex, and Mix walks the registered voices under the same mutex,
 * adding their samples and moving their positions on. A voice that runs out is stopped by Mix,
 * which the source then sees through IsPlaying.
 */
#include "platform/desktop/audio/audio_mixer.h"

#include <algorithm>
#include <utility>

namespace sheetlens {

namespace {

// Values above 1 play at full volume; negative values and NaN are silent.
float GainOf(float volume) {
    return volume > 0.0F ? std::min(volume, 1.0F) : 0.0F;
}

}  // namespace

// Five samples become 5 - 5 % 2 = 4. Mix relies on this when it reads FrameCount() whole frames.
PcmAudioClip::PcmAudioClip(std::vector<std::int16_t> samples) : m_samples(std::move(samples)) {
    m_samples.resize(m_samples.size() - m_samples.size() % kMixChannels);
}

class MixerSource final : public AudioSource {
  public:
    explicit MixerSource(AudioMixer& mixer) : m_mixer(mixer) {
        std::lock_guard lock(m_mixer.m_mutex);
        m_mixer.m_voices.push_back(&m_voice);
    }
    ~MixerSource() override {
        // Waits for a running Mix to end, so the output thread cannot be using the voice when it
        // is freed.
        std::lock_guard lock(m_mixer.m_mutex);
        std::erase(m_mixer.m_voices, &m_voice);
    }
    // The mixer holds the address of m_voice, so a copy would not be registered.
    MixerSource(const MixerSource&) = delete;
    MixerSource& operator=(const MixerSource&) = delete;

    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        {
            std::lock_guard lock(m_mixer.m_mutex);
            // Setting the clip already in use keeps it playing where it is; another clip, or null,
            // stops the voice.
            m_voice.playing = m_voice.playing && clip != nullptr && clip == m_clip;
            m_voice.clip = dynamic_cast<const PcmAudioClip*>(clip.get());
        }
        // The old clip may go here, on the main loop, now that no voice points at it.
        m_clip = std::move(clip);
    }
    const std::shared_ptr<const AudioClip>& Clip() const override { return m_clip; }

    void SetVolume(float volume) override {
        // Kept as given, so Volume() returns 2 after SetVolume(2) although the gain is 1.
        m_volume = volume;
        std::lock_guard lock(m_mixer.m_mutex);
        m_voice.gain = GainOf(volume);
    }
    float Volume() const override { return m_volume; }

    void SetLoop(bool loop) override {
        std::lock_guard lock(m_mixer.m_mutex);
        m_voice.loop = loop;
    }

    void Play() override {
        if (!m_clip) {
            return;
        }
        // Runs before the lock is taken: a slow hook does not hold up Mix, and one that calls Mix
        // does not deadlock.
        if (m_mixer.m_onPlay) {
            m_mixer.m_onPlay();
        }
        std::lock_guard lock(m_mixer.m_mutex);
        // Playing a source that already plays starts it again from the beginning.
        m_voice.frame = 0;
        m_voice.playing = true;
    }
    void Stop() override {
        std::lock_guard lock(m_mixer.m_mutex);
        m_voice.playing = false;
    }
    bool IsPlaying() const override {
        std::lock_guard lock(m_mixer.m_mutex);
        return m_voice.playing;
    }

  private:
    AudioMixer& m_mixer;
    // Main loop only.
    std::shared_ptr<const AudioClip> m_clip;
    float m_volume = 1.0F;
    // Shared with the output thread through the mixer's mutex.
    AudioMixer::Voice m_voice;
};

AudioMixer::AudioMixer(std::function<void()> onPlay) : m_onPlay(std::move(onPlay)) {}

std::unique_ptr<AudioSource> AudioMixer::CreateSource() {
    return std::make_unique<MixerSource>(*this);
}

void AudioMixer::Mix(std::span<float> out) {
    // Voices are added onto the buffer, so it must start at zero; with nothing playing this is the
    // silence.
    std::fill(out.begin(), out.end(), 0.0F);
    const std::size_t outFrames = out.size() / kMixChannels;
    constexpr float kSampleScale = 1.0F / 32768.0F;

    std::lock_guard lock(m_mutex);
    for (Voice* voice : m_voices) {
        if (!voice->playing) {
            continue;
        }
        // A clip of another backend plays as silence, for as long as the source says it plays.
        if (voice->clip == nullptr) {
            continue;
        }
        const std::span<const std::int16_t> samples = voice->clip->Samples();
        const std::size_t clipFrames = voice->clip->FrameCount();
        const float scale = voice->gain * kSampleScale;
        std::size_t written = 0;
        // One pass copies up to the end of the clip or of the buffer. A looping clip of 100 frames
        // at frame 90 fills 250 frames as 10 + 100 + 100 + 40 and stops at frame 40.
        while (written < outFrames && voice->playing) {
            if (voice->frame >= clipFrames) {
                // Without the test for an empty clip, a looping one would copy 0 frames per pass
                // and never leave the loop.
                if (!voice->loop || clipFrames == 0) {
                    voice->playing = false;
                    break;
                }
                voice->frame = 0;
            }
            const std::size_t count = std::min(outFrames - written, clipFrames - voice->frame);
            const std::int16_t* from = samples.data() + voice->frame * kMixChannels;
            float* to = out.data() + written * kMixChannels;
            for (std::size_t i = 0; i < count * kMixChannels; ++i) {
                to[i] += static_cast<float>(from[i]) * scale;
            }
            voice->frame += count;
            written += count;
        }
        // The last buffer of a clip that fits exactly ends it now rather than one buffer later.
        if (voice->frame >= clipFrames && !voice->loop) {
            voice->playing = false;
        }
    }
    // Clamped after all voices are in: 0.8 + 0.7 - 0.6 gives 0.9, where clamping after each voice
    // would give 0.4.
    for (float& sample : out) {
        sample = std::clamp(sample, -1.0F, 1.0F);
    }
}

}  // namespace sheetlens
