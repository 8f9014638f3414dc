#include "platform/desktop/microphone/sdl_microphone.h"

#include <algorithm>
#include <chrono>
#include <span>

#include <SDL.h>

namespace sheetlens {

SdlMicrophone::~SdlMicrophone() {
    StopCapture();
}

bool SdlMicrophone::InitAudio() const {
    return m_sdlAudio.Acquire();
}

std::vector<std::string> SdlMicrophone::Devices() const {
    // The choice is tested first, so "none" does not start SDL audio.
    if (m_choice == kNone || !InitAudio()) {
        return {};
    }
    std::vector<std::string> devices;
    // The argument 1 asks for capture devices. A negative count means the driver cannot list them,
    // which the test against 0 below lets through.
    const int count = SDL_GetNumAudioDevices(1);
    for (int index = 0; index < count; ++index) {
        if (const char* name = SDL_GetAudioDeviceName(index, 1)) {
            devices.emplace_back(name);
        }
    }
    // Drivers that only know "the" capture device (the disk driver) list nothing, or nothing by name.
    if (devices.empty() && count != 0) {
        devices.emplace_back(kDefaultDevice);
    }
    if (!m_choice.empty()) {
        const bool present = std::find(devices.begin(), devices.end(), m_choice) != devices.end();
        return present ? std::vector<std::string>{m_choice} : std::vector<std::string>{};
    }
    return devices;
}

Status SdlMicrophone::StartCapture(std::string_view device, int sampleRate, int channelCount,
                                   SampleHandler onSamples) {
    if (m_device != 0) {
        return Error{"a capture is running"};
    }
    const std::vector<std::string> devices = Devices();
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        return Error{"no such microphone: " + std::string(device)};
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_F32SYS;
    // Clamped before the narrowing cast: 300 channels become 8, where the cast alone would give
    // 44.
    wanted.channels = static_cast<Uint8>(std::clamp(channelCount, 1, 8));
    wanted.samples = 1024;
    wanted.callback = &SdlMicrophone::OnAudio;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    const std::string name(device);
    m_handler = std::move(onSamples);
    // Rate and channels may differ from the request; the format stays float, which the handler takes.
    const SDL_AudioDeviceID opened =
        SDL_OpenAudioDevice(name == kDefaultDevice ? nullptr : name.c_str(), 1, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (opened == 0) {
        m_handler = nullptr;
        return Error{std::string("cannot open ") + name + ": " + SDL_GetError()};
    }
    // The device opens paused, so these members are set before the first callback can read them.
    m_device = opened;
    m_rate = obtained.freq;
    m_channels = obtained.channels;
    SDL_PauseAudioDevice(m_device, 0);
    return Status::Ok();
}

void SdlMicrophone::StopCapture() {
    // Makes a second stop, or the destructor's, do nothing.
    if (m_device == 0) {
        return;
    }
    // Closing joins SDL's audio thread: no handler call runs once it returns.
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
    m_handler = nullptr;
}

void SdlMicrophone::OnAudio(void* self, std::uint8_t* stream, int length) {
    auto& microphone = *static_cast<SdlMicrophone*>(self);
    if (!microphone.m_handler || length <= 0) {
        return;
    }
    const auto timestamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    // The length is in bytes: 1024 stereo frames arrive as 8192 bytes, giving 2048 interleaved
    // floats. The span views SDL's buffer and is valid during this call only.
    const std::span<const float> samples(reinterpret_cast<const float*>(stream),
                                         static_cast<std::size_t>(length) / sizeof(float));
    microphone.m_handler(samples, microphone.m_rate, microphone.m_channels, timestamp);
}

}  // namespace sheetlens
