/*
 * Checks the desktop audio code from encoded bytes to mixed output, using sounds built in memory
 * and a few fixture files. The helpers assemble WAV and Sun audio bytes; the decode tests turn
 * bytes into clips and measure them with Stats. The mixer tests need no device: they pull buffers
 * from an AudioMixer through MixFrames, and each pull moves the playing sources forward. The last
 * two tests play through the dummy driver and wait on the wall clock. They hold a
 * BrokenDriverEnvironment, which changes the process environment and has to exist before the first
 * Play opens the output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/audio/audio_mixer.h"
#include "platform/desktop/audio/ffmpeg_audio.h"
#include "platform/desktop/audio/lazy_audio.h"

namespace sheetlens {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kFixtures = SHEETLENS_FIXTURES;

// A file that cannot be opened gives an empty vector, not an error, so callers that need the
// fixture check for emptiness.
Bytes ReadFixture(const std::string& name) {
    std::ifstream file(kFixtures + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Appends the low `size` bytes of `value`, lowest first: 0x1234 with size 2 becomes 0x34, 0x12.
// `size` may be at most 4, since a 32-bit value cannot be shifted further.
void PutLe(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A 16-bit PCM WAV file of interleaved samples.
Bytes MakeWav(int channels, int rate, const std::vector<std::int16_t>& samples) {
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes wav;
    // Copies exactly four characters, so the string's closing zero stays out of the file.
    auto put = [&wav](const char* tag) { wav.insert(wav.end(), tag, tag + 4); };
    put("RIFF");
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data chunk's header make 36, plus the samples.
    PutLe(wav, 36 + dataSize, 4);
    put("WAVE");
    put("fmt ");
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);  // PCM
    PutLe(wav, static_cast<std::uint32_t>(channels), 2);
    PutLe(wav, static_cast<std::uint32_t>(rate), 4);
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400.
    PutLe(wav, static_cast<std::uint32_t>(rate * channels * 2), 4);
    PutLe(wav, static_cast<std::uint32_t>(channels * 2), 2);
    PutLe(wav, 16, 2);
    put("data");
    PutLe(wav, dataSize, 4);
    for (std::int16_t sample : samples) {
        PutLe(wav, static_cast<std::uint16_t>(sample), 2);
    }
    return wav;
}

// A Sun audio file: a container FFmpeg decodes but the clips may not come in.
Bytes MakeAu(int rate, const std::vector<std::int16_t>& samples) {
    Bytes au = {'.', 's', 'n', 'd'};
    // Five big-endian words follow the 4-byte magic, which makes a 24-byte header; the first word
    // is that offset of the samples.
    for (std::uint32_t word :
         {24U, static_cast<std::uint32_t>(samples.size() * 2), 3U, static_cast<std::uint32_t>(rate), 1U}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            au.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    for (std::int16_t sample : samples) {
        au.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
        au.push_back(static_cast<std::uint8_t>(sample));
    }
    return au;
}

// Stereo at `rate`: a 440 Hz sine of amplitude 0.5 on the left, silence on the right.
Bytes MakeToneWav(int rate, double seconds) {
    std::vector<std::int16_t> samples;
    // The fraction is cut off; 44100 Hz for 0.5 s gives 22050 frames, hence 44100 interleaved
    // samples.
    const int frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; ++i) {
        samples.push_back(static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 440 * i / rate)));
        samples.push_back(0);
    }
    return MakeWav(2, rate, samples);
}

struct ChannelStats {
    double peak = 0;
    int signChanges = 0;
};

// Measures one channel of an interleaved clip, 0 for left and 1 for right, with samples scaled so
// that full scale is 1.
ChannelStats Stats(const PcmAudioClip& clip, int channel) {
    ChannelStats stats;
    const auto samples = clip.Samples();
    int previousSign = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size(); i += kMixChannels) {
        const double value = samples[i] / 32768.0;
        stats.peak = std::max(stats.peak, std::abs(value));
        // Values within 0.01 of zero have no sign, so faint noise is not counted as crossings. The
        // last real sign is kept across that band: 0.3, 0.005, -0.3 counts as one change.
        const int sign = value > 0.01 ? 1 : value < -0.01 ? -1 : 0;
        if (sign != 0 && previousSign != 0 && sign != previousSign) {
            ++stats.signChanges;
        }
        previousSign = sign != 0 ? sign : previousSign;
    }
    return stats;
}

struct DecodeCase {
    std::string name;
    Bytes bytes;
    double seconds;
};

TEST(FfmpegAudioDecode, EachFormatBecomesTheToneAtTheMixRate) {
    const std::vector<DecodeCase> cases = {
        {"wav 44.1 kHz stereo", MakeToneWav(44100, 0.5), 0.5},
        {"mp3 22.05 kHz mono", ReadFixture("tone_440hz_1s.mp3"), 1.0},
        {"ogg vorbis 44.1 kHz stereo", ReadFixture("tone_440hz_1s.ogg"), 1.0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Tells a missing fixture, which reads as empty, from a decoder failure.
        ASSERT_FALSE(c.bytes.empty());
        auto clip = DecodePcmAudio(c.bytes);
        ASSERT_TRUE(clip.ok()) << clip.error();
        EXPECT_NEAR((*clip)->LengthSeconds(), c.seconds, 0.03);
        // A wrong rate conversion changes the pitch: 440 Hz crosses zero 880 times a second.
        const ChannelStats left = Stats(**clip, 0);
        // The 0.5 s tone should change sign 440 times, give or take 13.2.
        EXPECT_NEAR(left.signChanges, 880 * c.seconds, 880 * c.seconds * 0.03);
        EXPECT_GT(left.peak, 0.25);
    }
}

TEST(FfmpegAudioDecode, WavKeepsItsChannelsAndLevel) {
    auto clip = DecodePcmAudio(MakeToneWav(48000, 0.25));
    ASSERT_TRUE(clip.ok()) << clip.error();
    // 48000 * 0.25 frames, exact because this rate needs no conversion.
    EXPECT_EQ((*clip)->FrameCount(), 12000U);
    EXPECT_NEAR(Stats(**clip, 0).peak, 0.5, 0.01);
    // The silent right channel shows that the two sides are neither swapped nor blended.
    EXPECT_LT(Stats(**clip, 1).peak, 0.001);
}

TEST(FfmpegAudioDecode, RefusesWhatIsNotAClip) {
    Bytes noise(4096);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) {
        // A fixed start value gives the same noise on each run. The top byte is used because the
        // low bits of such a generator repeat after short periods.
        state = state * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.resize(512, 0);
    Bytes truncatedWav = MakeToneWav(44100, 0.1);
    // Twenty bytes end right after the format chunk's size field, so the format itself is absent.
    truncatedWav.resize(20);
    // Containers that name further files are refused even when the file they name is a good clip.
    const std::string mp3 = kFixtures + "/tone_440hz_1s.mp3";
    // A tenth of a second of sound at 44100 Hz, so the Sun file is refused for its container and
    // not for being empty.
    const std::vector<std::int16_t> tone(4410, 8000);
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"noise", noise},
        {"png", png},
        {"truncated wav header", truncatedWav},
        {"wav without samples", MakeWav(2, 44100, {})},
        {"playlist",
         AsBytes("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nfile://" + mp3 + "\n#EXT-X-ENDLIST\n")},
        {"concat list", AsBytes("ffconcat version 1.0\nfile '" + mp3 + "'\n")},
        {"sun audio", MakeAu(44100, tone)},
    };
    FfmpegAudio audio;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto clip = audio.DecodeClip(bytes);
        ASSERT_FALSE(clip.ok());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(clip.error().rfind("audio: ", 0), 0U) << clip.error();
    }
}

// A clip of `frames` frames whose left and right samples are both `value`.
std::shared_ptr<const PcmAudioClip> ConstantClip(std::size_t frames, std::int16_t value) {
    return std::make_shared<const PcmAudioClip>(std::vector<std::int16_t>(frames * kMixChannels, value));
}

std::vector<float> MixFrames(AudioMixer& mixer, std::size_t frames) {
    // 99 lies far outside the expected output, so a sample that Mix failed to write would show.
    std::vector<float> out(frames * kMixChannels, 99.0F);
    mixer.Mix(out);
    return out;
}

TEST(AudioMixer, VolumeIsKeptAsGivenAndHeardClampedToZeroToOne) {
    struct Case {
        float volume;
        float heard;
    };
    // The clip's level is 16384 / 32768 = 0.5. A volume of 2.5 counts as 1 and leaves 0.5, while a
    // negative or not-a-number volume is silent.
    for (const Case c : {Case{0.5F, 0.25F}, Case{1.0F, 0.5F}, Case{2.5F, 0.5F}, Case{-0.5F, 0.0F},
                         Case{std::nanf(""), 0.0F}}) {
        SCOPED_TRACE(c.volume);
        AudioMixer mixer;
        auto source = mixer.CreateSource();
        source->SetClip(ConstantClip(100, 16384));
        source->SetVolume(c.volume);
        source->Play();
        const std::vector<float> out = MixFrames(mixer, 10);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](float v) { return v == c.heard; }));
        // Not-a-number never equals itself, so the comparison below would fail even for a volume
        // kept as given.
        if (!std::isnan(c.volume)) {
            EXPECT_EQ(source->Volume(), c.volume);
        }
    }
}

TEST(AudioMixer, ClipPlaysToItsEndOrLoops) {
    AudioMixer mixer;
    auto once = mixer.CreateSource();
    auto looped = mixer.CreateSource();
    once->SetClip(ConstantClip(30, 8192));
    looped->SetClip(ConstantClip(30, 4096));
    looped->SetLoop(true);
    once->Play();
    looped->Play();

    std::vector<float> out = MixFrames(mixer, 20);
    // 8192 / 32768 = 0.25 plus 4096 / 32768 = 0.125.
    EXPECT_FLOAT_EQ(out.back(), 0.375F);  // both voices summed
    EXPECT_TRUE(once->IsPlaying());

    // This buffer starts at clip frame 20, so frames 0 to 9 hold the last ten of the 30 and frame
    // 10 is the first past the end.
    out = MixFrames(mixer, 20);
    EXPECT_FLOAT_EQ(out[9 * kMixChannels], 0.375F);
    EXPECT_FLOAT_EQ(out[10 * kMixChannels], 0.125F);  // the first ended, the loop went round
    EXPECT_FALSE(once->IsPlaying());
    EXPECT_TRUE(looped->IsPlaying());

    // A clip that ends exactly at the end of a buffer is over at once.
    once->Play();
    MixFrames(mixer, 30);
    EXPECT_FALSE(once->IsPlaying());
    looped->Stop();
    EXPECT_FALSE(looped->IsPlaying());
    out = MixFrames(mixer, 4);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0F; }));
}

TEST(AudioMixer, PlayRestartsAndClipChangesStop) {
    AudioMixer mixer;
    auto source = mixer.CreateSource();
    source->Play();
    EXPECT_FALSE(source->IsPlaying());  // no clip

    std::vector<std::int16_t> ramp;
    // The left sample of frame i is i * 256, so a mixed value tells which clip frame was read.
    for (std::int16_t i = 0; i < 40; ++i) {
        ramp.insert(ramp.end(), {static_cast<std::int16_t>(i * 256), 0});
    }
    auto clip = std::make_shared<const PcmAudioClip>(ramp);
    source->SetClip(clip);
    source->Play();
    MixFrames(mixer, 25);
    source->Play();
    // The second frame's left sample: 256 after a restart, but 26 * 256 had playback gone on from
    // frame 25.
    EXPECT_EQ(MixFrames(mixer, 2)[kMixChannels], 256 / 32768.0F);  // from the beginning again

    source->SetClip(clip);
    EXPECT_TRUE(source->IsPlaying());  // the same clip goes on
    source->SetClip(ConstantClip(10, 1));
    EXPECT_FALSE(source->IsPlaying());
    source->Play();
    source->SetClip(nullptr);
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(source->Clip(), nullptr);
}

// Points SDL at a driver that does not exist, so the output has to fall back to "dummy".
class BrokenDriverEnvironment {
  public:
    BrokenDriverEnvironment() {
        // The value is copied into a string because the pointer from getenv may not survive the
        // setenv below.
        if (const char* value = std::getenv("SDL_AUDIODRIVER")) {
            m_previous = value;
        }
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    }
    ~BrokenDriverEnvironment() {
        if (m_previous) {
            setenv("SDL_AUDIODRIVER", m_previous->c_str(), 1);
        } else {
            unsetenv("SDL_AUDIODRIVER");
        }
    }

  private:
    // Empty when the variable was not set, in which case the destructor removes it instead of
    // leaving an empty value.
    std::optional<std::string> m_previous;
};

TEST(FfmpegAudioOutput, PlaysThroughTheDummyDriverWhenNoOutputOpens) {
    // Declared before the audio object, so it is in place when the output opens and is undone only
    // after the audio object is gone.
    BrokenDriverEnvironment environment;
    FfmpegAudio audio;
    auto clip = audio.DecodeClip(MakeToneWav(48000, 0.05));
    ASSERT_TRUE(clip.ok()) << clip.error();
    auto source = audio.CreateSource();
    source->SetClip(*clip);
    source->SetLoop(true);
    EXPECT_EQ(audio.OutputDriver(), "");  // nothing opens before the first Play

    source->Play();
    EXPECT_EQ(audio.OutputDriver(), "dummy") << audio.OutputError();
    EXPECT_TRUE(source->IsPlaying());
    source->Stop();
    EXPECT_FALSE(source->IsPlaying());

    // The device's thread really mixes: a clip that does not loop ends by itself.
    source->SetLoop(false);
    source->Play();
    // Waits for at most about 10 s but leaves as soon as the 0.05 s clip is over, so a slow
    // machine does not fail the test.
    for (int i = 0; i < 1000 && source->IsPlaying(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(source->IsPlaying());
}

TEST(LazyAudio, SourcesKeepTheirStateUntilTheModuleArrivesWithTheFirstClip) {
    BrokenDriverEnvironment environment;
    LazyAudio audio;
    auto source = audio.CreateSource();
    source->SetVolume(0.25F);
    source->SetLoop(true);
    source->Play();  // no clip yet: nothing to play
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(source->Volume(), 0.25F);
    EXPECT_EQ(source->Clip(), nullptr);

    // The source was made before this first decode, so the settings given to it above have to
    // reach the backend that exists from here on.
    auto clip = audio.DecodeClip(MakeToneWav(48000, 0.05));
    ASSERT_TRUE(clip.ok()) << clip.error();
    ASSERT_NE(audio.Backend(), nullptr);
    EXPECT_NEAR((*clip)->LengthSeconds(), 0.05, 0.001);
    EXPECT_FALSE(audio.DecodeClip(AsBytes("not a sound")).ok());

    source->SetClip(*clip);
    EXPECT_EQ(source->Clip(), *clip);
    EXPECT_EQ(source->Volume(), 0.25F);
    source->Play();
    // Looping was carried over: after many clip lengths it still plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 200 ms is four times the clip's 0.05 s, so a source that had lost its loop flag would have
    // ended.
    EXPECT_TRUE(source->IsPlaying());
    source->Stop();
    EXPECT_FALSE(source->IsPlaying());
}

}  // namespace
}  // namespace sheetlens
