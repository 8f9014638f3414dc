#pragma once

// Microphones through SDL2 audio capture. Samples come as 32-bit floats at whatever rate and channel
// count the device gave (asked for, not promised), on SDL's audio thread. StopCapture closes the device,
// which waits for a running handler call to return.
//
// Which microphones count is a setting, so that runs on machines without sound hardware are repeatable:
// empty for the device's own list, "none" for none, or one device's name. SDL's disk driver
// (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILEIN) feeds a known file through its default capture device.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/desktop/sdl_audio/sdl_audio_subsystem.h"

namespace sheetlens {

class SdlMicrophone final : public Microphone {
  public:
    static constexpr const char* kNone = "none";
    // The name the list gives a driver's only, unnamed capture device.
    static constexpr const char* kDefaultDevice = "default";

    explicit SdlMicrophone(std::string choice = {}) : m_choice(std::move(choice)) {}
    ~SdlMicrophone() override;
    SdlMicrophone(const SdlMicrophone&) = delete;
    SdlMicrophone& operator=(const SdlMicrophone&) = delete;

    std::vector<std::string> Devices() const override;
    Status StartCapture(std::string_view device, int sampleRate, int channelCount,
                        SampleHandler onSamples) override;
    void StopCapture() override;

  private:
    static void OnAudio(void* self, std::uint8_t* stream, int length);
    bool InitAudio() const;

    std::string m_choice;
    // Taken at the first list of devices, given back after the device closes.
    mutable SdlAudioSubsystem m_sdlAudio;
    std::uint32_t m_device = 0;
    SampleHandler m_handler;
    int m_rate = 0;
    int m_channels = 0;
};

}  // namespace sheetlens
