/*
 * Takes and gives back one reference to SDL's counted audio subsystem; the held flag keeps
 * repeated Acquire or Release calls from changing SDL's count more than once.
 */
#include "platform/desktop/sdl_audio/sdl_audio_subsystem.h"

#include <SDL.h>

namespace sheetlens {

SdlAudioSubsystem& SdlAudioSubsystem::operator=(SdlAudioSubsystem&& other) noexcept {
    if (this != &other) {
        Release();
        m_held = other.m_held;
        other.m_held = false;
    }
    return *this;
}

bool SdlAudioSubsystem::Acquire() {
    if (!m_held) {
        m_held = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return m_held;
}

void SdlAudioSubsystem::Release() {
    if (m_held) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_held = false;
    }
}

}  // namespace sheetlens
