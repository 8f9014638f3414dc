#pragma once

namespace sheetlens {

// One counted reference to SDL's audio; SDL keeps the count, as speaker and microphone are separate modules.
class SdlAudioSubsystem {
  public:
    SdlAudioSubsystem() = default;
    ~SdlAudioSubsystem() { Release(); }
    SdlAudioSubsystem(SdlAudioSubsystem&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
    SdlAudioSubsystem& operator=(SdlAudioSubsystem&& other) noexcept;
    SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
    SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;

    // False (SDL_GetError says why) when SDL's audio cannot start; the next call tries again.
    bool Acquire();
    void Release();
    bool Held() const { return m_held; }

  private:
    bool m_held = false;
};

}  // namespace sheetlens
