/*
 * Checks that holders of SDL's audio subsystem share it by counting: a holder has at most one
 * reference, gives it back on release or destruction, and passes it on when moved. The tests look
 * at SDL_WasInit, whose state is process-wide, so each must leave the subsystem down for the next.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <utility>

#include "platform/desktop/sdl_audio/sdl_audio_subsystem.h"

namespace sheetlens {
namespace {

bool AudioUp() {
    return SDL_WasInit(SDL_INIT_AUDIO) != 0;
}

class SdlAudioSubsystemTest : public ::testing::Test {
  protected:
    // The dummy driver starts on machines without sound hardware.
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    // Runs after the test body's locals are destroyed, so references given back by destructors are
    // already gone.
    void TearDown() override { EXPECT_FALSE(AudioUp()) << "a reference was left behind"; }
};

TEST_F(SdlAudioSubsystemTest, StaysUpUntilTheLastHolderLetsGo) {
    SdlAudioSubsystem speaker;
    {
        SdlAudioSubsystem microphone;
        ASSERT_TRUE(speaker.Acquire()) << SDL_GetError();
        ASSERT_TRUE(microphone.Acquire()) << SDL_GetError();
        speaker.Release();
        EXPECT_FALSE(speaker.Held());
        EXPECT_TRUE(AudioUp());
    }
    EXPECT_FALSE(AudioUp());
}

TEST_F(SdlAudioSubsystemTest, HoldsOneReferenceHoweverOftenAcquired) {
    SdlAudioSubsystem audio;
    ASSERT_TRUE(audio.Acquire()) << SDL_GetError();
    ASSERT_TRUE(audio.Acquire());
    EXPECT_TRUE(audio.Held());
    audio.Release();
    audio.Release();
    EXPECT_FALSE(AudioUp());
}

TEST_F(SdlAudioSubsystemTest, MovingHandsTheReferenceOver) {
    SdlAudioSubsystem first;
    ASSERT_TRUE(first.Acquire()) << SDL_GetError();
    SdlAudioSubsystem second(std::move(first));
    EXPECT_FALSE(first.Held());  // NOLINT(bugprone-use-after-move): moved-from state is the point
    EXPECT_TRUE(second.Held());
    // The emptied holder must not give back the reference that second now owns.
    first.Release();
    EXPECT_TRUE(AudioUp());

    SdlAudioSubsystem third;
    ASSERT_TRUE(third.Acquire());
    third = std::move(second);  // gives back third's own reference, takes second's
    // Two references became one, so the single Release below must bring the subsystem down.
    EXPECT_TRUE(AudioUp());
    third.Release();
    EXPECT_FALSE(AudioUp());
}

}  // namespace
}  // namespace sheetlens
