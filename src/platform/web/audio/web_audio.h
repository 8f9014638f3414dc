#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/audio.h"

namespace sheetlens {

// Whether `bytes` start as a container the browsers decode (WAV, Ogg, MP3, FLAC, MP4/M4A, WebM); the
// decoding itself is asynchronous, so this is what DecodeClip can refuse at once.
bool LooksLikeBrowserAudio(std::span<const std::uint8_t> bytes);

// Web Audio: decodeAudioData of the clip's bytes, one buffer source and gain node per Play. The
// browser decodes asynchronously: DecodeClip returns a clip at once (refusing only bytes of no known
// audio container), and a source told to play before its clip is decoded starts when it is; a clip
// the browser then fails to decode stays silent, with one console line, as a source without an
// output device does on the desktop. The page's AudioContext starts suspended until the first tap or
// key (the browsers' autoplay rule) and is resumed then.
class WebAudio final : public Audio {
  public:
    Result<std::shared_ptr<const AudioClip>> DecodeClip(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<AudioSource> CreateSource() override;
};

}  // namespace sheetlens
