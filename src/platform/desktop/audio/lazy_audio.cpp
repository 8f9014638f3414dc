/*
 * Puts off loading the audio backend until a clip is decoded or a source is given one. Both paths
 * go through LazyAudio::Backend, which makes a single load attempt and remembers how it ended. A
 * source answers from its own fields until SetClip gets it a real source, and from then on
 * forwards its calls there.
 */
#include "platform/desktop/audio/lazy_audio.h"

#include <utility>

#include "platform/desktop/audio/audio_module.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {
namespace {

class LazyAudioSource final : public AudioSource {
  public:
    explicit LazyAudioSource(LazyAudio& audio) : m_audio(audio) {}

    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        if (!m_real && clip) {
            Materialise();
        }
        if (m_real) {
            m_real->SetClip(std::move(clip));
            return;
        }
        // Reached without a real source. Setting the same clip again keeps it playing, while
        // another clip or null stops it. This must precede the move below, which replaces the old
        // clip and empties the argument.
        m_playing = m_playing && clip != nullptr && clip == m_clip;
        m_clip = std::move(clip);
    }
    const std::shared_ptr<const AudioClip>& Clip() const override { return m_real ? m_real->Clip() : m_clip; }

    void SetVolume(float volume) override {
        m_volume = volume;
        if (m_real) {
            m_real->SetVolume(volume);
        }
    }
    float Volume() const override { return m_real ? m_real->Volume() : m_volume; }

    void SetLoop(bool loop) override {
        m_loop = loop;
        if (m_real) {
            m_real->SetLoop(loop);
        }
    }

    void Play() override {
        if (m_real) {
            m_real->Play();
        } else if (m_clip) {
            m_playing = true;
        }
    }
    void Stop() override {
        if (m_real) {
            m_real->Stop();
        }
        m_playing = false;
    }
    bool IsPlaying() const override { return m_real ? m_real->IsPlaying() : m_playing; }

  private:
    void Materialise() {
        if (Audio* backend = m_audio.Backend()) {
            m_real = backend->CreateSource();
            m_real->SetVolume(m_volume);
            m_real->SetLoop(m_loop);
        }
    }

    LazyAudio& m_audio;
    std::unique_ptr<AudioSource> m_real;
    // The stand-in's state, until there is a real source.
    std::shared_ptr<const AudioClip> m_clip;
    float m_volume = 1.0F;
    bool m_loop = false;
    bool m_playing = false;
};

}  // namespace

Audio* LazyAudio::Backend() {
    if (!m_tried) {
        // Set before loading, so a failure is not retried: later calls return null at once.
        m_tried = true;
        Result<std::unique_ptr<Audio>> loaded = CreateFromModule<Audio>(kAudioModule, kAudioModuleEntry);
        if (loaded) {
            m_backend = std::move(loaded).value();
        } else {
            m_loadError = loaded.error();
        }
    }
    return m_backend.get();
}

Result<std::shared_ptr<const AudioClip>> LazyAudio::DecodeClip(std::span<const std::uint8_t> bytes) {
    if (Audio* backend = Backend()) {
        return backend->DecodeClip(bytes);
    }
    return Error{m_loadError};
}

std::unique_ptr<AudioSource> LazyAudio::CreateSource() {
    return std::make_unique<LazyAudioSource>(*this);
}

}  // namespace sheetlens
