#pragma once

namespace sheetlens {

// One reference to SDL's audio subsystem, given back when dropped. SDL counts the references of a
// subsystem and stops it at the last one, so the speaker and the microphone, which load as separate
// modules, share it without knowing of each other (a count of ours would be one per module).
// Not thread-safe, like the SDL calls it makes.
class SdlAudioSubsystem {
  public:
    SdlAudioSubsystem() = default;
    ~SdlAudioSubsystem() { Release(); }
    SdlAudioSubsystem(SdlAudioSubsystem&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
    SdlAudioSubsystem& operator=(SdlAudioSubsystem&& other) noexcept;
    SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
    SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;

    // Takes the reference unless this holds it already. False when SDL cannot start its audio (then
    // SDL_GetError says why); a later call tries again.
    bool Acquire();
    // Gives the reference back, if held.
    void Release();
    bool Held() const { return m_held; }

  private:
    bool m_held = false;
};

}  // namespace sheetlens
