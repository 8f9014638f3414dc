// Walking from one exhibit straight to the next: a clip cut from one real marker to the next with no
// frame between them, played through the real tracking engine, shows each new marker's content.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/vec2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/files.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "sample_server.h"
#include "session.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

using Rgba = std::array<int, 4>;

fs::path Samples() {
    const char* samples = std::getenv("SHEETLENS_SAMPLES");
    return samples != nullptr ? fs::path(samples) : fs::path();
}

// Each marker in turn for its number of frames, at the same place on a grey table, cut without a
// frame between them. Returns the marker's centre in the 640 x 480 picture.
glm::vec2 WriteCutClip(const std::vector<std::pair<fs::path, int>>& markers, const fs::path& video) {
    cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(640, 480));
    EXPECT_TRUE(writer.isOpened());
    const std::vector<cv::Point2f> to = {{190, 110}, {450, 120}, {470, 380}, {170, 370}};
    for (const auto& [picture, frames] : markers) {
        const cv::Mat marker = cv::imread(picture.string(), cv::IMREAD_COLOR);
        EXPECT_FALSE(marker.empty()) << picture;
        const std::vector<cv::Point2f> from = {{0, 0},
                                               {float(marker.cols), 0},
                                               {float(marker.cols), float(marker.rows)},
                                               {0, float(marker.rows)}};
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
        cv::warpPerspective(marker, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        for (int i = 0; i < frames; ++i) {
            writer.write(frame);
        }
    }
    return {320, 245};
}

Rgba PixelAt(const Image& image, glm::vec2 picturePixel) {
    // 640 x 480 fills the 480 x 360 screen exactly: picture pixels scale by 0.75.
    const int x = static_cast<int>((picturePixel.x + 0.5F) * 0.75F - 0.5F);
    const int y = static_cast<int>((picturePixel.y + 0.5F) * 0.75F - 0.5F);
    const auto at = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

bool Near(const Rgba& a, const Rgba& b, int tolerance) {
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

Image Screenshot(const fs::path& path) {
    PngJpegPictureCodec codec;
    const std::string text = testing::ReadFileText(path.string());
    Result<Image> shot = codec.Decode(std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(shot) << path << ": " << shot.error();
    return shot ? *shot : Image{};
}

// Astronaut (a picture, made plain magenta), cut to the moon (a video whose left half is red), cut to
// the rocket (a model): each cut reports the next marker found and the previous one lost in one frame.
TEST(MarkerHandoverTest, EachMarkerCutToStraightFromThePreviousOneShowsItsContent) {
    if (!MakeOffscreenRenderer({4, 4})) {
        GTEST_SKIP() << "no GL context";
    }
    testing::TempDir dir;
    fs::copy(Samples(), dir.path() / "samples", fs::copy_options::recursive);
    const Rgba magenta{255, 0, 255, 255};
    Image plain{64, 64, PixelFormat::Rgba8, {}};
    for (int i = 0; i < 64 * 64; ++i) {
        plain.pixels.insert(plain.pixels.end(), {255, 0, 255, 255});
    }
    auto png = PngJpegPictureCodec().EncodePng(plain);
    ASSERT_TRUE(png &&
                WriteFileAtomically((dir.path() / "samples/content/pictures/earth.png").string(), *png));
    fs::copy_file(fs::path(SHEETLENS_FIXTURES) / "video/packed_alpha.mp4",
                  dir.path() / "samples/content/video/landing.mp4", fs::copy_options::overwrite_existing);
    auto server = SampleServer::Start((dir.path() / "samples").string());
    ASSERT_TRUE(server) << server.error();

    const fs::path markers = Samples() / "content/markers";
    const std::string clip = dir / "walk.avi";
    const glm::vec2 centre = WriteCutClip(
        {{markers / "astronaut.jpg", 60}, {markers / "moon.png", 90}, {markers / "rocket.jpg", 60}}, clip);
    nlohmann::json settings = (*server)->Settings(dir / "data");
    settings["app"]["screen"] = {{"width", 480}, {"height", 360}};
    std::ofstream(dir / "settings.json") << settings.dump();
    std::ofstream(dir / "walk.script")
        << "wait-active 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\nclick StartButton\n"
        << "camera " << clip << " 40\n"
        << "expect-log [Orbitag] OnFound targtet name: astronaut.jpg\n"
        << "wait-log DOWNLOADED: \nexpect-texture ImagePlane\nframes 2\n"
        << "screenshot " << (dir / "astronaut.png")
        << "\n"
        // The cut to the moon: 20 more frames of the astronaut, then the moon.
        << "camera " << clip << " 30\n"
        << "expect-log [Orbitag] OnFound targtet name: moon.png\n"
        << "expect-log Keeping the content of moon: astronaut was lost after moon was found\n"
        << "expect-log [Orbitag] OnLost targtet name: astronaut.jpg\n"
        << "wait-log LoadVideo: file://\nseconds 1\n"
        << "expect-texture VideoPlane\nexpect-inactive ImagePlane\nexpect-no-log The video cannot be played\n"
        << "screenshot " << (dir / "moon.png")
        << "\n"
        // The cut to the rocket, after the rest of the moon's frames.
        << "camera " << clip << " 100\n"
        << "expect-log [Orbitag] OnFound targtet name: rocket.jpg\n"
        << "expect-log Keeping the content of rocket: moon was lost after rocket was found\n"
        << "wait-active Nose\nexpect-active Fins\nexpect-inactive VideoPlane\n"
        // The end of the clip: the rocket is lost and its own lost unloads its model.
        << "camera " << clip << "\nframes 2\n"
        << "expect-log [Orbitag] OnLost targtet name: rocket.jpg\n";
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunHeadless({"--headless", "--settings", dir / "settings.json", "--script", dir / "walk.script",
                           "--log", dir / "run.log"},
                          out, err),
              0)
        << err.str() << testing::ReadFileText(dir.path() / "run.log");

    const std::string log = testing::ReadFileText(dir.path() / "run.log");
    // Unload All comes only from each dispatch's own start and from the rocket's final lost.
    std::size_t unloads = 0;
    for (std::size_t at = log.find("Unload All"); at != std::string::npos;
         at = log.find("Unload All", at + 1)) {
        ++unloads;
    }
    std::size_t dispatches = 0;
    for (std::size_t at = log.find("STARTED parseSpreadsheetMetadata"); at != std::string::npos;
         at = log.find("STARTED parseSpreadsheetMetadata", at + 1)) {
        ++dispatches;
    }
    EXPECT_EQ(dispatches, 3U);
    EXPECT_EQ(unloads, dispatches + 1);

    const Image astronaut = Screenshot(dir.path() / "astronaut.png");
    ASSERT_EQ(astronaut.width, 480);
    EXPECT_TRUE(Near(PixelAt(astronaut, centre), magenta, 40));
    const Image moon = Screenshot(dir.path() / "moon.png");
    ASSERT_EQ(moon.width, 480);
    EXPECT_TRUE(Near(PixelAt(moon, centre + glm::vec2(-60, 0)), {255, 0, 0, 255}, 60));
    EXPECT_FALSE(Near(PixelAt(moon, centre), magenta, 40));
}

}  // namespace
}  // namespace sheetlens
