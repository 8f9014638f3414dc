#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace sheetlens {

// A clip that keeps the bytes it was decoded from, so a test can tell which file plays.
class SimAudioClip final : public AudioClip {
  public:
    explicit SimAudioClip(std::string data) : m_data(std::move(data)) {}
    double LengthSeconds() const override { return 1.0; }
    const std::string& Data() const { return m_data; }

  private:
    std::string m_data;
};

class SimAudio;

// Records what the app does with it; plays nothing. A clip plays until Stop or FinishPlayback.
class SimAudioSource final : public AudioSource {
  public:
    explicit SimAudioSource(SimAudio& audio);
    ~SimAudioSource() override;
    SimAudioSource(const SimAudioSource&) = delete;
    SimAudioSource& operator=(const SimAudioSource&) = delete;

    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        m_playing = m_playing && clip == m_clip;
        m_clip = std::move(clip);
        m_calls.push_back(m_clip ? "Clip " + ClipData() : std::string("Clip none"));
    }
    const std::shared_ptr<const AudioClip>& Clip() const override { return m_clip; }
    void SetVolume(float volume) override {
        m_volume = volume;
        m_calls.push_back("Volume " + std::to_string(volume));
    }
    float Volume() const override { return m_volume; }
    void SetLoop(bool loop) override { m_loop = loop; }
    void Play() override {
        m_calls.emplace_back("Play");
        m_playing = m_clip != nullptr;
    }
    void Stop() override {
        m_calls.emplace_back("Stop");
        m_playing = false;
    }
    bool IsPlaying() const override { return m_playing; }

    // The clip reaches its end: a looping source goes on.
    void FinishPlayback() { m_playing = m_playing && m_loop; }
    // The volume actually heard: the gain clamped to 0..1.
    float EffectiveVolume() const { return std::clamp(m_volume, 0.0F, 1.0F); }
    bool Loops() const { return m_loop; }
    // The bytes of the clip set now; empty without one.
    std::string ClipData() const {
        auto* clip = dynamic_cast<const SimAudioClip*>(m_clip.get());
        return clip ? clip->Data() : std::string();
    }
    // "Clip <data>" / "Clip none", "Volume <v>", "Play", "Stop", in order.
    const std::vector<std::string>& Calls() const { return m_calls; }

  private:
    SimAudio& m_audio;
    std::shared_ptr<const AudioClip> m_clip;
    float m_volume = 1.0F;
    bool m_loop = false;
    bool m_playing = false;
    std::vector<std::string> m_calls;
};

// Decodes every non-empty byte string into a SimAudioClip, except those refused as undecodable.
class SimAudio final : public Audio {
  public:
    void RefuseBytes(std::string bytes) { m_refused.insert(std::move(bytes)); }

    Result<std::shared_ptr<const AudioClip>> DecodeClip(std::span<const std::uint8_t> bytes) override {
        std::string data(bytes.begin(), bytes.end());
        if (data.empty() || m_refused.contains(data)) {
            return Error{"undecodable audio (" + std::to_string(data.size()) + " bytes)"};
        }
        return std::shared_ptr<const AudioClip>(std::make_shared<SimAudioClip>(std::move(data)));
    }
    std::unique_ptr<AudioSource> CreateSource() override { return std::make_unique<SimAudioSource>(*this); }

    // The sources alive now, in creation order.
    const std::vector<SimAudioSource*>& Sources() const { return m_sources; }

  private:
    friend class SimAudioSource;
    std::set<std::string> m_refused;
    std::vector<SimAudioSource*> m_sources;
};

inline SimAudioSource::SimAudioSource(SimAudio& audio) : m_audio(audio) {
    m_audio.m_sources.push_back(this);
}
inline SimAudioSource::~SimAudioSource() {
    std::erase(m_audio.m_sources, this);
}

}  // namespace sheetlens
