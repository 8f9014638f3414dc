#pragma once

// The audio source of a scene object: one platform audio source, with its looping and starting volume
// as designer settings. The component owns the platform source from wake-up to destruction; a platform
// without audio gives a source that keeps its clip and volume but plays nothing.

#include <memory>

#include "engine/engine.h"
#include "platform/audio.h"

namespace sheetlens {

class AudioSourceComponent final : public ComponentOf<AudioSourceComponent> {
  public:
    // ---- Designer settings ----
    bool loop = false;
    float startVolume = 1.0F;

    AudioSourceComponent() = default;
    // Clones copy the designer settings and get a source of their own when they wake.
    AudioSourceComponent(const AudioSourceComponent& other)
        : ComponentOf(other), loop(other.loop), startVolume(other.startVolume) {}

    // Null takes the clip away (and stops it).
    void SetClip(std::shared_ptr<const AudioClip> clip);
    std::shared_ptr<const AudioClip> clip() const;
    // Linear gain, kept as given: 0 is silent, 1 and above full.
    void SetVolume(float volume);
    float volume() const;
    void Play();
    void Stop();
    bool isPlaying() const;

  protected:
    void Awake() override;

  private:
    std::unique_ptr<AudioSource> m_source;
    // Kept here too, for a platform without audio.
    std::shared_ptr<const AudioClip> m_clip;
    float m_volume = 1.0F;
};

}  // namespace sheetlens
