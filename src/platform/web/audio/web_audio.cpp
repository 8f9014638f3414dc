/*
 * Plays sounds through a set of JavaScript functions that know clips and sources by integer id;
 * the C++ objects here hold those ids and give them back when destroyed. Bytes pass a signature
 * test, then go to the browser, and the id that comes back is wrapped in a clip that sources
 * share. A source keeps volume and loop on its own side and sends both with every change and every
 * start, so settings made before Play still count.
 */
#include "platform/web/audio/web_audio.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
int sheetlens_audio_decode(const std::uint8_t* bytes, int size);
void sheetlens_audio_forget_clip(int clip);
double sheetlens_audio_clip_length(int clip);
int sheetlens_audio_create_source();
void sheetlens_audio_destroy_source(int source);
void sheetlens_audio_play(int source, int clip, double volume, int loop);
void sheetlens_audio_stop(int source);
void sheetlens_audio_set(int source, double volume, int loop);
int sheetlens_audio_playing(int source);
}

namespace sheetlens {
namespace {

// The size test comes first so that memcmp stays within the span: "WAVE" at offset 8 needs at
// least 12 bytes, and shorter input is simply no match.
bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() &&
           std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

class WebAudioClip final : public AudioClip {
  public:
    explicit WebAudioClip(int id) : m_id(id) {}
    ~WebAudioClip() override { sheetlens_audio_forget_clip(m_id); }
    // One object owns one id; a copy would make the browser forget the same clip twice.
    WebAudioClip(const WebAudioClip&) = delete;
    WebAudioClip& operator=(const WebAudioClip&) = delete;

    // 0 until the browser has decoded it.
    double LengthSeconds() const override { return sheetlens_audio_clip_length(m_id); }
    int Id() const { return m_id; }

  private:
    int m_id;
};

double Gain(float volume) {
    // Written so that a NaN reads as silence.
    return volume > 1.0F ? 1.0 : (volume > 0.0F ? static_cast<double>(volume) : 0.0);
}

class WebAudioSource final : public AudioSource {
  public:
    WebAudioSource() : m_id(sheetlens_audio_create_source()) {}
    ~WebAudioSource() override { sheetlens_audio_destroy_source(m_id); }
    WebAudioSource(const WebAudioSource&) = delete;
    WebAudioSource& operator=(const WebAudioSource&) = delete;

    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        // Stopped before the old clip is let go, since dropping the last reference to it makes the
        // browser forget it.
        Stop();
        m_clip = std::move(clip);
    }
    const std::shared_ptr<const AudioClip>& Clip() const override { return m_clip; }
    void SetVolume(float volume) override {
        // Kept as given, while the browser gets the limited gain: after 1.5, Volume() returns 1.5
        // and the gain is 1.0.
        m_volume = volume;
        sheetlens_audio_set(m_id, Gain(m_volume), m_loop ? 1 : 0);
    }
    float Volume() const override { return m_volume; }
    void SetLoop(bool loop) override {
        m_loop = loop;
        sheetlens_audio_set(m_id, Gain(m_volume), m_loop ? 1 : 0);
    }
    void Play() override {
        // Null both for an empty m_clip and for a clip of another AudioClip type, which has no
        // browser id; Play then does nothing.
        const auto* clip = dynamic_cast<const WebAudioClip*>(m_clip.get());
        if (clip == nullptr) {
            return;
        }
        sheetlens_audio_play(m_id, clip->Id(), Gain(m_volume), m_loop ? 1 : 0);
    }
    void Stop() override { sheetlens_audio_stop(m_id); }
    bool IsPlaying() const override { return m_clip != nullptr && sheetlens_audio_playing(m_id) != 0; }

  private:
    int m_id;
    std::shared_ptr<const AudioClip> m_clip;
    float m_volume = 1.0F;
    bool m_loop = false;
};

}  // namespace

bool LooksLikeBrowserAudio(std::span<const std::uint8_t> bytes) {
    // An MP3 without an ID3 tag starts with eleven set bits: FF FB passes (FB & E0 = E0), while a
    // JPEG's FF D8 does not (D8 & E0 = C0).
    const bool mpegFrame = bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
    return (StartsWith(bytes, 0, "RIFF") && StartsWith(bytes, 8, "WAVE")) || StartsWith(bytes, 0, "OggS") ||
           StartsWith(bytes, 0, "ID3") || mpegFrame || StartsWith(bytes, 0, "fLaC") ||
           StartsWith(bytes, 4, "ftyp") || StartsWith(bytes, 0, "\x1A\x45\xDF\xA3");
}

Result<std::shared_ptr<const AudioClip>> WebAudio::DecodeClip(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return Error{"audio: no bytes"};
    }
    if (!LooksLikeBrowserAudio(bytes)) {
        return Error{"audio: not a sound file the browser decodes (WAV, Ogg, MP3, FLAC, M4A or WebM)"};
    }
    const int id = sheetlens_audio_decode(bytes.data(), static_cast<int>(bytes.size()));
    if (id <= 0) {
        return Error{"audio: this browser has no Web Audio"};
    }
    return std::shared_ptr<const AudioClip>(std::make_shared<const WebAudioClip>(id));
}

std::unique_ptr<AudioSource> WebAudio::CreateSource() {
    return std::make_unique<WebAudioSource>();
}

}  // namespace sheetlens
