#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/audio.h"
#include "platform/desktop/audio/audio_mixer.h"
#include "platform/desktop/sdl_audio/sdl_audio_subsystem.h"

namespace sheetlens {

// Decodes WAV, MP3 or Ogg (Vorbis, or any audio codec FFmpeg has for it) from memory into the mix format
// (kMixRate, stereo, 16-bit). Other containers are refused even where FFmpeg knows them: bytes from the
// network must not reach demuxers that open further files or URLs named inside them (playlists,
// concatenation lists). An undecodable stream, or one without a single sample, is an error.
Result<std::shared_ptr<const PcmAudioClip>> DecodePcmAudio(std::span<const std::uint8_t> bytes);
// The same for the first audio track of a container of `allowedFormats` (FFmpeg demuxer names, comma
// separated), such as a video file's sound.
Result<std::shared_ptr<const PcmAudioClip>> DecodePcmAudioTrack(std::span<const std::uint8_t> bytes,
                                                                const char* allowedFormats);

// Clips decoded with FFmpeg, played through one SDL audio device that opens at the first Play and mixes
// every source in SDL's callback thread (see AudioMixer for what is shared with it and how).
//
// When the default SDL audio driver (or the one named by SDL_AUDIODRIVER) cannot open an output, the
// "dummy" driver is used, which plays in real time and discards the sound: headless machines behave as
// if they had a speaker. If even that fails, sources keep their state and stay silent; a clip that does
// not loop then plays until Stop.
//
// Decoding runs on the calling thread (the main loop) and takes a few milliseconds per second of sound.
// The service must outlive its sources.
class FfmpegAudio final : public Audio {
  public:
    FfmpegAudio();
    ~FfmpegAudio() override;
    FfmpegAudio(const FfmpegAudio&) = delete;
    FfmpegAudio& operator=(const FfmpegAudio&) = delete;

    Result<std::shared_ptr<const AudioClip>> DecodeClip(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<AudioSource> CreateSource() override;

    // The SDL driver of the open output ("alsa", "pulseaudio", "dummy", ...); empty before the first Play
    // and when no output could be opened.
    const std::string& OutputDriver() const { return m_driver; }
    // Why no output is open, once opening has failed.
    const std::string& OutputError() const { return m_outputError; }

  private:
    void OpenOutput();
    bool TryOpenOutput();

    // Declared first so that it is destroyed last: the device's thread mixes from it until it is closed.
    AudioMixer m_mixer;
    bool m_outputTried = false;
    // Given back after the device closes (the destructor's body closes it).
    SdlAudioSubsystem m_audio;
    std::uint32_t m_device = 0;
    std::string m_driver;
    std::string m_outputError;
};

}  // namespace sheetlens
