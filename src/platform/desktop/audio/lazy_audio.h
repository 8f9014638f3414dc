#pragma once

#include <memory>
#include <string>

#include "platform/audio.h"

namespace sheetlens {

// The desktop audio service as the app uses it: FfmpegAudio, loaded from the audio module the first
// time a clip is decoded, so that FFmpeg and SDL cost nothing to runs that play no sound.
//
// Sources made before that are stand-ins that keep their volume and loop flag and turn into real
// sources when they are given a clip. When the module cannot be loaded, decoding fails with the
// loader's reason and sources stay silent but keep their state (a clip given to one plays until Stop),
// as they do without an output device. The service must outlive its sources.
class LazyAudio final : public Audio {
  public:
    Result<std::shared_ptr<const AudioClip>> DecodeClip(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<AudioSource> CreateSource() override;

    // The loaded backend; null before the first use and when it could not be loaded.
    Audio* Backend();

  private:
    std::unique_ptr<Audio> m_backend;
    bool m_tried = false;
    std::string m_loadError;
};

}  // namespace sheetlens
