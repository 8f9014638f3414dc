/*
 * Keeps the clip and volume in the component and passes changes on to a platform source, which
 * exists only after Awake and only where the platform has audio. Each call therefore tests
 * m_source first.
 */
#include "presentation/audio_source_component.h"

#include <utility>

namespace sheetlens {

void AudioSourceComponent::Awake() {
    if (platform().audio) {
        m_source = platform().audio->CreateSource();
        m_source->SetLoop(loop);
    }
    // Runs without a source too, so volume() then reports startVolume. It replaces a volume set
    // before waking.
    SetVolume(startVolume);
}

void AudioSourceComponent::SetClip(std::shared_ptr<const AudioClip> clip) {
    m_clip = std::move(clip);
    if (m_source) {
        m_source->SetClip(m_clip);
    }
}

std::shared_ptr<const AudioClip> AudioSourceComponent::clip() const {
    return m_clip;
}

void AudioSourceComponent::SetVolume(float volume) {
    m_volume = volume;
    if (m_source) {
        m_source->SetVolume(volume);
    }
}

float AudioSourceComponent::volume() const {
    return m_volume;
}

void AudioSourceComponent::Play() {
    if (m_source) {
        m_source->Play();
    }
}

void AudioSourceComponent::Stop() {
    if (m_source) {
        m_source->Stop();
    }
}

bool AudioSourceComponent::isPlaying() const {
    return m_source && m_source->IsPlaying();
}

}  // namespace sheetlens
