// `camera FILE` in a headless run: a recorded video of a printed marker, played through the real
// tracking engine, makes the generated target report found.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "sample_server.h"
#include "session.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// A short clip of the marker lying on a grey table, seen slightly from the side.
void WriteMarkerVideo(const fs::path& picture, const fs::path& video) {
    // Each ASSERT in this void helper returns from the helper alone, so the calling test goes on
    // after a failure here.
    const cv::Mat marker = cv::imread(picture.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(marker.empty());
    // The size given here has to match the 640 x 480 frames built below, as the writer takes
    // frames of the size it was opened with.
    cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(640, 480));
    ASSERT_TRUE(writer.isOpened());
    const std::vector<cv::Point2f> from = {
        {0, 0}, {float(marker.cols), 0}, {float(marker.cols), float(marker.rows)}, {0, float(marker.rows)}};
    // Twenty frames are more than the 15 the script's first camera step asks for, so a rest of the
    // clip remains for its second step.
    for (int i = 0; i < 20; ++i) {
        const float shift = static_cast<float>(i);
        // The corners follow the order of `from`: top left, top right, bottom right, bottom left.
        // The top edge is 300 pixels wide and the bottom about 340, which gives the slanted view.
        // At the last shift of 19 the rightmost corner is at 509, still inside the 640-pixel
        // frame.
        const std::vector<cv::Point2f> to = {
            {170 + shift, 90}, {470 + shift, 100}, {490 + shift, 400}, {150 + shift, 390}};
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
        // BORDER_TRANSPARENT leaves the pixels outside the warped marker as they are, so the grey
        // fill stays as the table. The default border would paint them black.
        cv::warpPerspective(marker, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        writer.write(frame);
    }
}

TEST(CameraRunTest, AMarkerVideoThroughTheRealEngineFindsTheGeneratedTarget) {
    const char* samplesVariable = std::getenv("SHEETLENS_SAMPLES");
    ASSERT_NE(samplesVariable, nullptr);
    const fs::path samples = samplesVariable;
    testing::TempDir dir;
    Result<std::unique_ptr<SampleServer>> server = SampleServer::Start(samples.string());
    ASSERT_TRUE(server.ok()) << server.error();
    WriteMarkerVideo(samples / "content/markers/astronaut.jpg", dir.path() / "table.avi");
    nlohmann::json settings = (*server)->Settings(dir / "data");
    settings.erase("DownloadContent");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before RunHeadless reads it.
    std::ofstream(dir / "settings.json") << settings.dump();
    std::ofstream(dir / "road.script")
        << "wait-active 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\n"
        << "click StartButton\ncamera " << (dir / "table.avi") << " 15\n"
        << "expect-log [Orbitag] OnFound targtet name: astronaut.jpg\n"
        << "expect-log <color=red>TRACKER RECOGNIZED:</color>astronaut\n"
        << "expect-active ImagePlane\n"
        << "expect-no-log TRACKER RECOGNIZED:</color>rocket\n"
        // The rest of the clip, then a dark camera: the marker is lost.
        << "camera " << (dir / "table.avi") << "\nframes 2\n"
        << "expect-log [Orbitag] OnLost targtet name: astronaut.jpg\n"
        << "expect-inactive ImagePlane\n";
    std::ostringstream out;
    std::ostringstream err;
    // The script's expectations are the real checks. A step that fails shows up as a status other
    // than 0, and the run log is then printed with the error text.
    const int status = RunHeadless({"--headless", "--settings", dir / "settings.json", "--script",
                                    dir / "road.script", "--log", dir / "run.log"},
                                   out, err);
    EXPECT_EQ(status, 0) << err.str() << "\n" << testing::ReadFileText(dir.path() / "run.log");
}

TEST(CameraRunTest, ACameraStepOnAFileThatIsNotThereFailsTheRunNamingIt) {
    testing::TempDir dir;
    const std::string missing = dir / "missing.avi";
    // With the network off and a data directory of its own, this run needs no sample server.
    std::ofstream(dir / "settings.json")
        << R"({"app": {"dataDirectory": ")" << (dir / "data") << R"(", "network": "off"}})";
    std::ofstream(dir / "road.script") << "frames 1\ncamera " << missing << "\nframes 1\n";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunHeadless(
        {"--headless", "--settings", dir / "settings.json", "--script", dir / "road.script"}, out, err);
    EXPECT_EQ(status, 1);
    // The whole message is compared, path included, so a failure for another reason cannot pass
    // for this one.
    EXPECT_NE(err.str().find("cannot open video " + missing + ": no such file"), std::string::npos)
        << err.str();
}

}  // namespace
}  // namespace sheetlens
