// The FFmpeg video player on files made by tests/fixtures/video/make_fixtures.sh, paced by an engine
// clock of 60 frames per second in lockstep, as headless runs use it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/audio/audio_mixer.h"
#include "platform/desktop/video/ffmpeg_video_player.h"
#include "platform/desktop/video/lazy_video_check.h"
#include "platform/desktop/video/video_probe.h"
#include "platform/sim/sim_audio.h"
#include "platform/storage_layout.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kVideos = std::string(SHEETLENS_FIXTURES) + "/video/";
constexpr double kFrame = 1.0 / 60.0;

// Settings for a player that follows the times passed to Update, so results do not depend on the
// machine's speed. The half volume is read back from the audio source in the sound test.
VideoPlayerSettings Lockstep(bool loop) {
    VideoPlayerSettings settings;
    settings.loop = loop;
    settings.pacing = VideoPlayerSettings::Pacing::Lockstep;
    settings.volume = 0.5F;
    return settings;
}

// The index of a frame of counted_30fps.mp4, read from its red level (4 x index).
int CountedIndex(const Image& frame) {
    // Rounding absorbs an error of one level from lossy coding: 35, 36 and 37 all give index 9.
    // The highest index, 59, has level 236 and still fits a byte.
    return static_cast<int>(std::lround(frame.pixels.at(0) / 4.0));
}

// What a run of PlayFor observed, for the tests to compare with the expected schedule.
struct Played {
    // Which frame the texture held at each app frame, -1 before the first.
    std::vector<int> shown;
    int sizeReports = 0;
    std::vector<std::string> errors;
};

// Plays one of the counted videos for a number of app frames and records what is on the texture
// after each. The handlers are set before Load so that a report made while loading is counted too.
Played PlayFor(FfmpegVideoPlayer& player, const std::string& file, int appFrames) {
    Played played;
    player.SetFrameSizeHandler([&] { ++played.sizeReports; });
    player.SetErrorHandler([&](const std::string& text) { played.errors.push_back(text); });
    player.Load(FileUrl(kVideos + file));
    player.Play();
    Image texture;
    int current = -1;
    for (int i = 0; i < appFrames; ++i) {
        player.Update(10.0 + i * kFrame);  // the engine's clock need not start at 0
        if (player.SwapFrame(texture)) {
            // Read only when a new frame arrived. Otherwise the old index is recorded again,
            // because the texture still holds that frame.
            current = CountedIndex(texture);
        }
        played.shown.push_back(current);
    }
    return played;
}

TEST(FfmpegVideoPlayerTest, PlaysAtItsOwnRateReportsItsSizeOnceAndPlaysItsSound) {
    SimAudio audio;
    FfmpegVideoPlayer player(Lockstep(false), &audio);
    const Played played = PlayFor(player, "counted_30fps.mp4", 120);

    // 2 s of app time at 60 fps shows each of the 60 frames for two app frames, in order.
    for (int i = 0; i < 120; ++i) {
        // App frames 0 and 1 show video frame 0, and app frames 118 and 119 show video frame 59.
        ASSERT_EQ(played.shown[static_cast<std::size_t>(i)], i / 2) << "app frame " << i;
    }
    EXPECT_EQ(played.sizeReports, 1);
    EXPECT_EQ(player.FrameWidth(), 64);
    EXPECT_EQ(player.FrameHeight(), 48);
    EXPECT_EQ(player.SkippedFrames(), 0U);
    EXPECT_THAT(played.errors, IsEmpty());

    ASSERT_EQ(audio.Sources().size(), 1U);
    const SimAudioSource& sound = *audio.Sources().front();
    EXPECT_TRUE(sound.IsPlaying());
    EXPECT_FLOAT_EQ(sound.Volume(), 0.5F);
    // The cast gives null for any other kind of clip, so the assertion has to come before the
    // length is read.
    auto* clip = dynamic_cast<const PcmAudioClip*>(sound.Clip().get());
    ASSERT_NE(clip, nullptr);
    EXPECT_NEAR(clip->LengthSeconds(), 2.0, 0.1);

    // 121 app frames are about 2.017 seconds after the start, just past the end of the 2 second
    // video.
    player.Update(10.0 + 121 * kFrame);
    EXPECT_TRUE(player.Ended());
    player.Stop();
    // Unloading clears the size and removes the audio source, so the sound and clip taken from it
    // above must not be used after this call.
    player.Unload();
    EXPECT_EQ(player.FrameWidth(), 0);
    EXPECT_TRUE(audio.Sources().empty());
}

TEST(FfmpegVideoPlayerTest, LoopsFromTheFirstFrameWithItsSound) {
    SimAudio audio;
    FfmpegVideoPlayer player(Lockstep(true), &audio);
    const Played played = PlayFor(player, "counted_30fps.mp4", 180);

    // The first pass ends with frame 59 at app frame 119. App frame 120 is 2 seconds in and starts
    // again at 0, and 30 app frames later the index is 30 / 2 = 15.
    EXPECT_EQ(played.shown[119], 59);
    EXPECT_EQ(played.shown[120], 0);
    EXPECT_EQ(played.shown[150], 15);
    EXPECT_EQ(played.sizeReports, 1);
    EXPECT_FALSE(player.Ended());
    ASSERT_EQ(audio.Sources().size(), 1U);
    const auto& calls = audio.Sources().front()->Calls();
    // 180 app frames are one and a half passes, and the sound starts anew on the same source at
    // the beginning of each.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Play"), 2);  // once per pass
}

TEST(FfmpegVideoPlayerTest, StopPausesAndPlayGoesOn) {
    FfmpegVideoPlayer player(Lockstep(false), nullptr);
    player.Load(FileUrl(kVideos + "counted_30fps.mp4"));
    player.Play();
    Image texture;
    for (int i = 0; i < 20; ++i) {
        player.Update(i * kFrame);
        (void)player.SwapFrame(texture);
    }
    // The last of the 20 updates was at app frame 19, and 19 / 2 gives 9.
    EXPECT_EQ(CountedIndex(texture), 9);
    player.Stop();
    // The clock runs on for 60 app frames while the video is stopped, and no new frame may appear.
    for (int i = 20; i < 80; ++i) {
        player.Update(i * kFrame);
        EXPECT_FALSE(player.SwapFrame(texture));
    }
    player.Play();
    // The first update after Play picks up the clock at its new time, and the second comes two app
    // frames later, which is one video frame. Time spent stopped must not count: measured from the
    // first start, app frame 82 would show frame 41 and not 10.
    player.Update(80 * kFrame);
    player.Update(82 * kFrame);
    ASSERT_TRUE(player.SwapFrame(texture));
    EXPECT_EQ(CountedIndex(texture), 10);
}

// The decoded picture is 64 wide, with colour in the left half and the mask in the right. The
// frame handed out is 32 wide, with the mask as its alpha.
TEST(FfmpegVideoPlayerTest, PackedAlphaTakesTheMaskFromTheRightHalf) {
    FfmpegVideoPlayer player(Lockstep(true), nullptr);
    player.SetPackedAlpha(true);
    player.Load(FileUrl(kVideos + "packed_alpha.mp4"));
    player.Play();
    player.Update(0);
    Image frame;
    ASSERT_TRUE(player.SwapFrame(frame));

    EXPECT_EQ(player.FrameWidth(), 64);  // the decoded width, which the alpha rescale divides by
    ASSERT_EQ(frame.width, 32);
    ASSERT_EQ(frame.height, 32);
    // Points at the four RGBA bytes of a pixel. The width of 32 is fixed in the sum, which is why
    // the size is asserted first.
    auto pixel = [&](int x, int y) { return &frame.pixels[static_cast<std::size_t>((y * 32 + x) * 4)]; };
    // The upper two points are opaque and the lower two transparent. All four must be red, so the
    // colour is not multiplied by the alpha; the tolerance of 3 allows for lossy coding.
    for (const auto& [x, y, alpha] :
         std::vector<std::tuple<int, int, int>>{{4, 4, 255}, {28, 12, 255}, {4, 20, 0}, {28, 30, 0}}) {
        EXPECT_NEAR(pixel(x, y)[0], 255, 3) << x << "," << y;  // red picture
        EXPECT_NEAR(pixel(x, y)[1], 0, 3) << x << "," << y;
        EXPECT_NEAR(pixel(x, y)[3], alpha, 3) << x << "," << y;
    }

    // The setting stays with the player from one video to the next, so it has to be switched off
    // before an ordinary one is loaded. The same file then gives its full width of 64.
    player.SetPackedAlpha(false);  // the next video is an ordinary one
    player.Load(FileUrl(kVideos + "packed_alpha.mp4"));
    player.Play();
    player.Update(0);
    ASSERT_TRUE(player.SwapFrame(frame));
    EXPECT_EQ(frame.width, 64);
}

TEST(FfmpegVideoPlayerTest, FilesThatCannotBePlayedGiveAnErrorAndNoSize) {
    struct Case {
        std::string url;
        std::string error;
    };
    // The files are cut short, not a video, too large or absent. The last URL carries FFmpeg's
    // subfile syntax inside a path: it must be treated as a plain file name, which does not exist,
    // and not as an instruction to open part of another file.
    const std::vector<Case> cases = {
        {FileUrl(kVideos + "truncated.mp4"), "cannot be opened as a video"},
        {FileUrl(kVideos + "not_a_video.mp4"), "cannot be opened as a video"},
        {FileUrl(kVideos + "absurd_size.mov"), "8000x8000 is larger than"},
        {FileUrl(kVideos + "missing.mp4"), "cannot be opened as a video"},
        // Only files: anything else FFmpeg could open is out of reach.
        {"http://127.0.0.1:1/clip.mp4", "only local files are played"},
        {"file:///dev/../" + kVideos + "subfile,,start,0,end,10,,:x.mp4", "cannot be opened"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        // Each case gets its own player, so an error or size left by one cannot satisfy the next.
        FfmpegVideoPlayer player(Lockstep(false), nullptr);
        int sizeReports = 0;
        std::vector<std::string> errors;
        player.SetFrameSizeHandler([&] { ++sizeReports; });
        player.SetErrorHandler([&](const std::string& text) { errors.push_back(text); });
        player.Load(test.url);
        // Playing after a failed load must be harmless: ten updates bring no frame and no second
        // error.
        player.Play();
        Image frame;
        for (int i = 0; i < 10; ++i) {
            player.Update(i * kFrame);
            EXPECT_FALSE(player.SwapFrame(frame));
        }
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_THAT(errors[0], HasSubstr(test.error));
        EXPECT_EQ(player.ErrorText(), errors[0]);
        EXPECT_EQ(sizeReports, 0);
        EXPECT_EQ(player.FrameWidth(), 0);
        EXPECT_EQ(player.FrameHeight(), 0);
    }
}

// The check on downloaded bytes refuses exactly the files the player refuses, for the same reason.
TEST(FfmpegVideoPlayerTest, TheProbeOfBytesAgreesWithThePlayer) {
    struct Case {
        std::string file;
        // Empty: it plays.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"counted_30fps.mp4", ""},
        {"packed_alpha.mp4", ""},
        {"truncated.mp4", "cannot be opened as a video"},
        {"not_a_video.mp4", "cannot be opened as a video"},
        {"absurd_size.mov", "8000x8000 is larger than"},
        // Plays elsewhere, but not in a container the player opens.
        {"transport_stream.ts", "cannot be opened as a video"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        std::ifstream in(kVideos + test.file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // A fixture that could not be read would give no bytes, and refusing those would look like
        // the expected refusal.
        ASSERT_FALSE(bytes.empty());
        const Result<VideoProbe> probe = ProbeVideo(bytes);
        const Result<VideoProbe> fileProbe = ProbeVideoFile(kVideos + test.file);
        // Both ways of probing must reach the same verdict. The message is built only when they
        // differ, and then takes the error from the one that failed.
        EXPECT_EQ(fileProbe.ok(), probe.ok()) << (fileProbe.ok() ? probe.error() : fileProbe.error());

        FfmpegVideoPlayer player(Lockstep(false), nullptr);
        std::string error;
        player.SetErrorHandler([&](const std::string& text) { error = text; });
        player.Load(FileUrl(kVideos + test.file));
        player.Play();
        Image frame;
        bool shown = false;
        // Stops at the first frame or the first error, whichever comes within ten app frames.
        for (int i = 0; i < 10 && !shown && error.empty(); ++i) {
            player.Update(i * kFrame);
            shown = player.SwapFrame(frame);
        }
        if (test.error.empty()) {
            ASSERT_TRUE(probe.ok()) << probe.error();
            EXPECT_TRUE(shown) << error;
            // The probe must report the decoded size, which is also what the player reports, so
            // the packed video counts with its full width here.
            EXPECT_EQ(probe->width, player.FrameWidth());
            EXPECT_EQ(probe->height, player.FrameHeight());
            EXPECT_EQ(fileProbe->width, probe->width);
        } else {
            ASSERT_FALSE(probe.ok());
            EXPECT_THAT(probe.error(), HasSubstr(test.error));
            EXPECT_THAT(error, HasSubstr(test.error));
            EXPECT_FALSE(shown);
        }
    }
}

// Linux lists the files mapped into the process here, so the module's name appears once its shared
// library is loaded.
bool VideoModuleLoaded() {
    std::ifstream maps("/proc/self/maps");
    const std::string text{std::istreambuf_iterator<char>(maps), {}};
    return text.find("libsheetlens_video.so") != std::string::npos;
}

// The check the app asks before it caches a downloaded video, through the video module.
TEST(LazyVideoCheckTest, CachesOnlyWhatThePlayerWouldShow) {
    testing::TempDir dir;
    // The length is given because the text begins with a zero byte and would otherwise end there.
    // The literal is split after \x18 because the "f" that follows would be read as another hex
    // digit. The header is 4 + 8 + 4 + 8 = 24 bytes, which is the 0x18 it states as its size.
    std::string junk = std::string(
        "\0\0\0\x18"
        "ftypisom\0\0\x02\0isomiso2",
        24);
    // Fills the file with 4000 bytes of noise that are the same in every run. The unsigned state
    // wraps at 32 bits, and its top byte is used because the low bits of such a sequence repeat
    // after a short while.
    for (std::uint32_t i = 0, state = 7; i < 4000; ++i) {
        state = state * 1664525U + 1013904223U;
        junk.push_back(static_cast<char>(state >> 24));
    }
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is checked.
    std::ofstream(dir / "junk.mp4", std::ios::binary) << junk;
    std::ofstream(dir / "page.mp4") << "<!DOCTYPE html><html><body>Quota exceeded</body></html>\n";
    LazyVideoCheck check(VideoPlayerSettings{});

    // Turned away by their first bytes, before FFmpeg is loaded.
    for (const std::string& path : {dir / "page.mp4", kVideos + "not_a_video.mp4", dir / "missing.mp4"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(check.Check(path).ok());
    }
    // Has to stand before the cases below, since their files pass the first look and cause the
    // module to be loaded.
    EXPECT_FALSE(VideoModuleLoaded());

    const struct {
        std::string path;
        // Empty: cached.
        std::string error;
    } cases[] = {
        {kVideos + "counted_30fps.mp4", ""},
        {kVideos + "packed_alpha.mp4", ""},
        // A container's signature with nothing of a video after it.
        {dir / "junk.mp4", "cannot be opened as a video"},
        {kVideos + "truncated.mp4", "cannot be opened as a video"},
        {kVideos + "absurd_size.mov", "8000x8000 is larger than"},
        // A video, in a container the player does not open.
        {kVideos + "transport_stream.ts", "cannot be opened as a video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Status checked = check.Check(c.path);
        // An accepted file needs no more than success; a refused one must also give the player's
        // reason.
        if (c.error.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error();
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_THAT(checked.error(), HasSubstr(c.error));
        }
    }
    // Shows that the verdicts above came through the module, and that the earlier expectation
    // looked for the right library name.
    EXPECT_TRUE(VideoModuleLoaded());
}

// Pacing is left at its default and autostart replaces the call to Play.
TEST(FfmpegVideoPlayerTest, RealTimePacingStartsAtTheFirstFrameAndLoadReplacesTheVideo) {
    VideoPlayerSettings settings;
    settings.autostart = true;
    FfmpegVideoPlayer player(settings, nullptr);
    int sizeReports = 0;
    player.SetFrameSizeHandler([&] { ++sizeReports; });
    player.Load(FileUrl(kVideos + "counted_30fps.mp4"));
    Image frame;
    // The time passed in stays at 0, so the loop turns until the first frame has been decoded.
    // That frame must be number 0 however long decoding took: playing time starts with it and not
    // with Load.
    while (!player.SwapFrame(frame)) {
        player.Update(0);
    }
    EXPECT_EQ(CountedIndex(frame), 0);
    // Loads over a playing video without Stop or Unload.
    player.Load(FileUrl(kVideos + "packed_alpha.mp4"));
    // Waits for the second size report. The width alone could not tell the videos apart, as both
    // are 64 wide; the height changes from 48 to 32.
    while (sizeReports < 2) {
        player.Update(0);
    }
    EXPECT_EQ(player.FrameWidth(), 64);
    EXPECT_EQ(player.FrameHeight(), 32);
}

}  // namespace
}  // namespace sheetlens
