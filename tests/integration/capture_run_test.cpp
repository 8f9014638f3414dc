// A headless run through the capture controls on the real backends: a snapshot, a recording that losing
// focus does not stop and going to the background does, their gallery copies and the share offer.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/camera_ar_recorder.h"
#include "capture/gallery_manager.h"
#include "capture/share_button.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/headless/null_renderer.h"
#include "sample_server.h"
#include "session.h"
#include "support/engine_fixture.h"
#include "support/media_checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

TEST(CaptureRun, SnapshotAndRecordingReachTheGalleryAndTheShareOffer) {
    testing::TempDir dir;
    const char* samplesVariable = std::getenv("SHEETLENS_SAMPLES");
    ASSERT_NE(samplesVariable, nullptr);
    Result<std::unique_ptr<SampleServer>> server = SampleServer::Start(samplesVariable);
    ASSERT_TRUE(server.ok()) << server.error();
    nlohmann::json settings = (*server)->Settings(dir / "data");
    settings["app"]["microphone"] = "none";
    settings["app"]["galleryDirectory"] = dir / "Pictures";
    std::ofstream(dir / "settings.json") << settings.dump();
    std::ofstream(dir / "capture.script") << R"(wait-active 2
frames 2
click 1
click DownloadButton
wait-active StartPanel
click StartButton
click PhotoButton
wait-log PictureShare.png
expect-active ShareButton
click RecordButton
expect-inactive SharePanel
expect-inactive PhotoButton
expect-log No microphone: the recording has no sound
seconds 1.5
focus off
frames 1
expect-log PAUSED 1: True
expect-inactive SharePanel
seconds 1.5
pause on
frames 1
expect-log PAUSED 2: True
expect-active SharePanel
expect-active PhotoButton
wait-log Saved recording to:
wait-active ShareButton
)";
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunHeadless({"--headless", "--settings", dir / "settings.json", "--script",
                           dir / "capture.script", "--log", dir / "run.log"},
                          out, err),
              0)
        << err.str();

    std::set<std::string> album;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "Pictures" / "GalleryAR")) {
        album.insert(entry.path().filename().string());
    }
    EXPECT_EQ(album, (std::set<std::string>{"My img 1.png", "My video 1.mp4"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "PictureShare.png"));

    // 3 s of headless frames make a 3 s file, however fast they ran.
    const auto probe =
        nlohmann::json::parse(testing::CommandOutput("ffprobe -v error -show_streams -of json '" +
                                                     (dir / "Pictures/GalleryAR/My video 1.mp4") + "'"),
                              nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    ASSERT_EQ(probe["streams"].size(), 1U) << "no microphone, no audio track";
    EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(probe["streams"][0]["width"].get<int>() % 2, 0);
    const double duration = std::stod(probe["streams"][0]["duration"].get<std::string>());
    // The frames whose read-backs are still on their way when the recording stops (the renderer keeps
    // up to six in flight while its reader is behind) are not part of it: at most six 30 fps frames short.
    EXPECT_GT(duration, 3.0 - 6.0 / 30.0 - 0.001);
    EXPECT_LT(duration, 3.15);
}

using testing::ScopedEnv;

// The recorder on the desktop's services, its sound from a tone file through SDL's disk capture driver,
// the engine stepped in real time as a window's loop would.
TEST(CaptureRun, AToneThroughTheMicrophoneEndsUpInTheRecordedFile) {
    testing::TempDir dir;
    // 3 s of tone, raw 32-bit float samples in the format asked for, as the disk driver reads them.
    std::vector<float> tone(3 * 44100);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100));
    }
    std::ofstream(dir / "tone.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()),
               static_cast<std::streamsize>(tone.size() * sizeof(float)));
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv input("SDL_DISKAUDIOFILEIN", dir / "tone.raw");

    PlatformRecipe desktop;
    desktop.dataDirectory = dir / "data";
    desktop.galleryDirectory = dir / "Pictures";
    desktop.network = NetworkMode::Off;
    desktop.screen = ScreenSize{1080, 2340};
    Platform platform = MakeDesktopPlatform(desktop).value();
    Engine engine(std::move(platform));
    auto logged = std::make_shared<MemoryLogSink>();
    engine.log().AddSink(logged);
    {
        Engine::SceneBuildScope build(engine);
        engine.CreateObject("SharePanel").AddComponent<ShareButton>();
        engine.CreateObject("GalleryManager").AddComponent<GalleryManager>();
        engine.CreateObject("CameraARRecorder").AddComponent<CameraARRecorder>();
    }
    const auto frame = std::chrono::microseconds(16'667);
    auto stepFor = [&](double seconds) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < std::lround(seconds * 60); ++i) {
            engine.Tick(1.0 / 60);
            std::this_thread::sleep_until(start + frame * (i + 1));
        }
    };
    stepFor(0.1);
    auto* recorder = engine.FindObjectOfType<CameraARRecorder>();
    recorder->StartRecording();
    ASSERT_TRUE(recorder->IsRecording());
    stepFor(2.0);
    recorder->StopRecording();
    for (int i = 0; i < 600 && logged->CountContaining("Permission result: ") == 0; ++i) {
        stepFor(1.0 / 60);
    }
    const std::string video = engine.FindObjectOfType<ShareButton>()->sharePath;
    ASSERT_FALSE(video.empty()) << "no completion";
    engine.UnloadScene();

    const auto probe = nlohmann::json::parse(
        testing::CommandOutput("ffprobe -v error -show_streams -of json '" + video + "'"), nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    ASSERT_EQ(probe["streams"].size(), 2U);
    EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(probe["streams"][0]["width"], 648);
    EXPECT_EQ(probe["streams"][0]["height"], 1404);
    EXPECT_NEAR(std::stod(probe["streams"][0]["duration"].get<std::string>()), 2.0, 1.0 / 30 + 1e-6);
    EXPECT_EQ(probe["streams"][1]["codec_name"], "aac");
    EXPECT_EQ(probe["streams"][1]["channels"], 1);

    const std::vector<float> sound = testing::MonoSound(video);
    ASSERT_GT(sound.size(), 44100U);
    EXPECT_GT(testing::ToneStrength(sound, 440, 44100), 0.1);
    EXPECT_LT(testing::ToneStrength(sound, 1000, 44100), 0.01);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "Pictures" / "GalleryAR" / "My video 1.mp4"), true);
}

}  // namespace
}  // namespace sheetlens
