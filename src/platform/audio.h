#pragma once

// Audio clips and the sources that play them.
//
// A clip is decoded from the bytes of a finished download (from the network or a "file://" URL) and is
// shared by the sources that play it. A source plays one clip at a time through the device's output.
// Decoding failures come back as errors; a source without a usable output device stays silent but
// keeps its state, so the app behaves the same with and without sound hardware.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"

namespace sheetlens {

// Decoded sound. Immutable; its format is the backend's.
class AudioClip {
  public:
    virtual ~AudioClip() = default;
    virtual double LengthSeconds() const = 0;
};

class AudioSource {
  public:
    virtual ~AudioSource() = default;

    // Null takes the clip away (and stops it).
    virtual void SetClip(std::shared_ptr<const AudioClip> clip) = 0;
    virtual const std::shared_ptr<const AudioClip>& Clip() const = 0;

    // Linear gain: 0 is silent, 1 full. The value is kept as given; values above 1 play at full volume
    // and values below 0 are silent.
    virtual void SetVolume(float volume) = 0;
    virtual float Volume() const = 0;
    virtual void SetLoop(bool loop) = 0;

    // Play starts the clip from its beginning; without a clip it does nothing.
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // True from Play until Stop, or until the clip ends when not looping.
    virtual bool IsPlaying() const = 0;
};

class Audio {
  public:
    virtual ~Audio() = default;

    // Any format the backend knows; the bytes carry no file name or type.
    virtual Result<std::shared_ptr<const AudioClip>> DecodeClip(std::span<const std::uint8_t> bytes) = 0;
    // A new source, silent until given a clip. The service must outlive its sources.
    virtual std::unique_ptr<AudioSource> CreateSource() = 0;
};

}  // namespace sheetlens
