// A headless run through the capture controls on the real backends: a snapshot, a recording that losing
// focus does not stop and going to the background does, their gallery copies and the share offer.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "headless_runner.h"
#include "sample_server.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

std::string Output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t read = 0; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, read);
        }
        pclose(pipe);
    }
    return output;
}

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
    ASSERT_EQ(RunHeadless({"--headless", "--settings", dir / "settings.json", "--script", dir / "capture.script",
                           "--log", dir / "run.log"},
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
    const auto probe = nlohmann::json::parse(
        Output("ffprobe -v error -show_streams -of json '" + (dir / "Pictures/GalleryAR/My video 1.mp4") + "'"),
        nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    ASSERT_EQ(probe["streams"].size(), 1U) << "no microphone, no audio track";
    EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(probe["streams"][0]["width"].get<int>() % 2, 0);
    const double duration = std::stod(probe["streams"][0]["duration"].get<std::string>());
    EXPECT_GT(duration, 2.95);
    EXPECT_LT(duration, 3.15);
}

}  // namespace
}  // namespace sheetlens
