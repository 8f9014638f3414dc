// `sheetlens track` on a video file written here: a marker that moves across a plain background, then
// leaves the view.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "commands.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Runs the command line in-process through RunCommandLine and checks exit codes, JSON output and
// OpenCV's thread count against inputs generated on the spot. A random-looking picture is saved as
// the target and also warped into a short video, so each frame's true corner positions are known
// from the same Quad that placed the picture there. The tests that track successfully need both
// files in their temporary directory before the command runs. The error test writes pictures but
// no video.
cv::Mat Marker() {
    // The fixed seed repeats the same draws on every call, so each test works with the same
    // picture.
    cv::RNG random(3);
    cv::Mat picture(360, 480, CV_8UC3, cv::Scalar(230, 220, 200));
    for (int i = 0; i < 90; ++i) {
        cv::Scalar colour(random.uniform(0, 256), random.uniform(0, 256), random.uniform(0, 256));
        cv::Point at(random.uniform(0, 480), random.uniform(0, 360));
        if (i % 3 == 0) {
            cv::circle(picture, at, random.uniform(4, 40), colour, -1, cv::LINE_AA);
        } else if (i % 3 == 1) {
            cv::rectangle(picture, cv::Rect(at.x, at.y, random.uniform(6, 60), random.uniform(6, 60)), colour,
                          -1);
        } else {
            cv::putText(picture, std::to_string(random.uniform(0, 99999)), at, cv::FONT_HERSHEY_SIMPLEX, 0.9,
                        colour, 2, cv::LINE_AA);
        }
    }
    return picture;
}

// Where the marker's outer corners are in frame `f` of the video, or none once it has left.
std::vector<cv::Point2f> Quad(int f) {
    // Four pixels to the right per frame: by frame 11 the shift is 44 and the rightmost corner is
    // at x = 514, still inside the 640-pixel frame.
    auto shift = static_cast<float>(4 * f);
    return {{150 + shift, 100}, {450 + shift, 110}, {470 + shift, 390}, {140 + shift, 380}};
}

// Frames 0 to 11 show the marker and 12 to 15 only the background, which leaves one frame to
// report the loss and three to report nothing.
constexpr int kMarkerFrames = 12;
constexpr int kFrames = 16;

void WriteVideo(const cv::Mat& marker, const std::filesystem::path& video) {
    // The writer is local, so its destructor closes the file before the caller hands the path to
    // the command.
    cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(640, 480));
    ASSERT_TRUE(writer.isOpened());
    // Pixel centres lie on whole coordinates, so the picture's outer edges are half a pixel
    // further out: a width of 480 runs from -0.5 to 479.5. The corners below must keep the order
    // Quad uses, since they are paired by index.
    auto right = static_cast<float>(marker.cols) - 0.5F;
    auto bottom = static_cast<float>(marker.rows) - 0.5F;
    const std::vector<cv::Point2f> from = {{-0.5F, -0.5F}, {right, -0.5F}, {right, bottom}, {-0.5F, bottom}};
    for (int f = 0; f < kFrames; ++f) {
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 110, 120));
        if (f < kMarkerFrames) {
            // The transparent border leaves pixels outside the warped marker untouched, so the
            // background filled in above survives around it.
            cv::warpPerspective(marker, frame, cv::getPerspectiveTransform(from, Quad(f)), frame.size(),
                                cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        }
        writer.write(frame);
    }
}

TEST(TrackCommand, PrintsEachFramesTargetsWithStateCornersAndPose) {
    testing::TempDir dir;
    cv::Mat marker = Marker();
    ASSERT_TRUE(cv::imwrite(dir / "poster.png", marker));
    WriteVideo(marker, dir.path() / "table.avi");
    std::ostringstream built;
    std::ostringstream builtErr;
    // Must come before the loop, whose second pass uses the built file as its target.
    ASSERT_EQ(RunCommandLine({"target", "build", dir / "poster.png", dir / "poster.sltd"}, built, builtErr),
              0)
        << builtErr.str();
    // The picture itself, and the target data file built from it (which keeps the picture's file name).
    for (const char* targetFile : {"poster.png", "poster.sltd"}) {
        SCOPED_TRACE(targetFile);
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(RunCommandLine({"track", dir / "table.avi", dir / targetFile}, out, err), 0) << err.str();

        std::istringstream lines(out.str());
        std::vector<nlohmann::json> frames;
        for (std::string line; std::getline(lines, line);) {
            frames.push_back(nlohmann::json::parse(line));
        }
        // Fatal, because the loop below indexes by frame number.
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
        // The largest corner error over all frames with the marker, started afresh for each target
        // file.
        float worst = 0.0F;
        for (int f = 0; f < kFrames; ++f) {
            const nlohmann::json& frame = frames[static_cast<std::size_t>(f)];
            EXPECT_EQ(frame["frame"], f);
            // No --fov: the lens is the assumed one until enough tilted views were seen, then estimated.
            EXPECT_THAT(frame["fovSource"].get<std::string>(), ::testing::AnyOf("assumed", "estimated"));
            if (frame["fovSource"] == "assumed") {
                EXPECT_EQ(frame["fov"], 60.0);
            } else {
                EXPECT_GT(frame["fov"].get<double>(), 1.0);
                EXPECT_LT(frame["fov"].get<double>(), 179.0);
            }
            const nlohmann::json& targets = frame["targets"];
            if (f > kMarkerFrames) {
                EXPECT_TRUE(targets.empty()) << frame;
                continue;
            }
            ASSERT_EQ(targets.size(), 1U) << frame;
            const nlohmann::json& target = targets[0];
            EXPECT_EQ(target["name"], "poster.png");
            // Frame 0 is the first sighting, 1 to 11 continue it, and 12 is the first without the
            // marker.
            const char* state = f == 0 ? "found" : f == kMarkerFrames ? "lost" : "tracking";
            EXPECT_EQ(target["state"], state) << "frame " << f;
            // A lost target has no corners to compare, so the pose and corner checks are skipped.
            if (f == kMarkerFrames) {
                EXPECT_FALSE(target.contains("corners"));
                continue;
            }
            ASSERT_EQ(target["pose"].size(), 16U);
            // In a 4 by 4 matrix stored by columns, index 14 is the third entry of the last
            // column, the depth part of the translation.
            EXPECT_GT(target["pose"][14].get<float>(), 0.0F) << "in front of the camera";
            for (std::size_t i = 0; i < 4; ++i) {
                cv::Point2f truth = Quad(f)[i];
                worst = std::max(worst, std::hypot(target["corners"][i][0].get<float>() - truth.x,
                                                   target["corners"][i][1].get<float>() - truth.y));
            }
        }
        EXPECT_LT(worst, 2.0F);
    }
}

TEST(TrackCommand, PrintsTheFieldOfViewThatFovSetOnEveryFrame) {
    testing::TempDir dir;
    cv::Mat marker = Marker();
    ASSERT_TRUE(cv::imwrite(dir / "poster.png", marker));
    WriteVideo(marker, dir.path() / "table.avi");
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunCommandLine({"track", dir / "table.avi", dir / "poster.png", "--fov", "47.5"}, out, err), 0)
        << err.str();
    std::istringstream lines(out.str());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        nlohmann::json frame = nlohmann::json::parse(line);
        // 47.5 has an exact binary form, so comparing for equality is sound.
        EXPECT_EQ(frame["fov"], 47.5) << line;
        EXPECT_EQ(frame["fovSource"], "set") << line;
    }
    // Without this, empty output would pass, as the loop's checks would never run.
    EXPECT_EQ(count, kFrames);
}

// OpenCV's pool at its default keeps every core busy for a few percent: one thread unless asked.
TEST(TrackCommand, RunsOpenCvOnOneThreadUnlessThreadsAsksForMore) {
    testing::TempDir dir;
    cv::Mat marker = Marker();
    ASSERT_TRUE(cv::imwrite(dir / "poster.png", marker));
    WriteVideo(marker, dir.path() / "table.avi");
    // The thread count is global to the process, so it is put back at the end for other tests.
    const int before = cv::getNumThreads();
    struct Case {
        std::vector<std::string> extra;
        int threads;
    };
    const Case cases[] = {{{}, 1}, {{"--threads", "3"}, 3}};
    for (const Case& c : cases) {
        // Starting from 8, which neither case expects, proves that the command itself set the
        // count, and that nothing carried over from the previous case.
        cv::setNumThreads(8);
        std::vector<std::string> args = {"track", dir / "table.avi", dir / "poster.png", "--frames", "2"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::ostringstream out;
        std::ostringstream err;
        // Not fatal, so a failure still reaches the line that restores the thread count.
        EXPECT_EQ(RunCommandLine(args, out, err), 0) << err.str();
        EXPECT_EQ(cv::getNumThreads(), c.threads) << ::testing::PrintToString(c.extra);
    }
    cv::setNumThreads(before);
}

TEST(TrackCommand, ReportsBadArgumentsAndInputs) {
    testing::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir / "flat.png", cv::Mat(200, 200, CV_8UC3, cv::Scalar(10, 20, 30))));
    ASSERT_TRUE(cv::imwrite(dir / "poster.png", Marker()));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // No video.avi is ever written here. The flat picture still has to give 2, not the 1 of a
    // missing video, so a target's unsuitability must be reported ahead of the video's absence.
    // Malformed arguments give 64 whatever the files are.
    const Case cases[] = {
        {{"track"}, 64},
        {{"track", dir / "video.avi"}, 64},
        {{"track", dir / "video.avi", dir / "poster.png", "--fov", "wide"}, 64},
        {{"track", dir / "video.avi", dir / "poster.png", "--loop"}, 64},
        {{"track", dir / "video.avi", dir / "poster.png", "--threads", "0"}, 64},
        {{"track", dir / "video.avi", dir / "poster.png", "--threads", "two"}, 64},
        {{"track", dir / "video.avi", dir / "missing.png"}, 1},
        {{"track", dir / "video.avi", dir / "flat.png"}, 2},
        {{"track", dir / "missing.avi", dir / "poster.png"}, 1},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunCommandLine(c.args, out, err), c.exitCode) << ::testing::PrintToString(c.args);
        // An exit code alone is not enough: every failure must also write a message to the error
        // stream.
        EXPECT_FALSE(err.str().empty());
    }
}

}  // namespace
}  // namespace sheetlens
