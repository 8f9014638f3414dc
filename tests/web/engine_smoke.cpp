// The web toolchain end to end, run under Node: the engine's frame loop and frame tasks (coroutines on
// the Coroutines TS library), the float text fallbacks, and the OpenCV WebAssembly libraries finding a
// known homography between two ORB views of a generated picture, on the main thread and on worker
// threads (WebAssembly threads), and C++ exceptions caught across OpenCV and threads. Exits non-zero on the
// first wrong result, printing what it saw.

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/charconv.h"
#include "engine/engine.h"
#include "engine/frame_task.h"
#include "web_check.h"

namespace sheetlens {
namespace {

// Runs five checks one after another from main; each hands its verdicts to Check, and main turns
// g_failures into the exit status. The engine check drives a component and a coroutine by
// hand-made ticks, and the float check reads and writes numbers as text. The homography search
// returns a plain OrbResult instead of checking anything itself, so the same function serves the
// main thread and a worker, and the verdicts are given on the main thread after the join. The last
// check throws on both kinds of thread and catches in place.
class Counter final : public ComponentOf<Counter> {
  public:
    int updates = 0;
    std::vector<std::string> trace;
    void Update() override { ++updates; }
};

// Leaves a word in the trace on each side of both suspensions, so the trace shows how far the
// coroutine came and in which order. It holds the counter by reference, so the component has to
// outlive the task.
FrameTask CountFrames(Counter& counter) {
    counter.trace.push_back("begin");
    co_await NextFrame();
    counter.trace.push_back("next");
    // 0.05 s is three ticks of 1/60 s; the six ticks of the caller leave room for the NextFrame
    // before it and for rounding.
    co_await WaitForSeconds(0.05);
    counter.trace.push_back("waited");
}

void EngineRunsFramesAndTasks() {
    Engine engine{Platform{}};
    auto& counter = engine.CreateObject("counter").AddComponent<Counter>();
    const TaskHandle task = counter.StartTask(CountFrames(counter));
    for (int frame = 0; frame < 6; ++frame) {
        // A fixed step instead of a measured one keeps the result the same on a slow machine.
        engine.Tick(1.0 / 60);
    }
    std::string trace;
    for (const auto& step : counter.trace) {
        trace += step + " ";
    }
    Check(counter.updates == 6, "six frames update the component: " + std::to_string(counter.updates));
    Check(trace == "begin next waited ", "the frame task ran to its end: " + trace);
    Check(!task.IsRunning(), "the ended task reads as not running");
    engine.UnloadScene();
}

void FloatTextRoundTrips() {
    struct Case {
        std::string_view text;
        std::errc error;
        // For a failing case this is the 7 that the variable held before the call: an error must
        // leave the output untouched.
        float value;
    };
    constexpr std::array kCases{
        Case{"1.5", std::errc(), 1.5F},
        Case{"-0.25", std::errc(), -0.25F},
        Case{"3e2", std::errc(), 300.0F},
        Case{"1e50", std::errc::result_out_of_range, 7.0F},
        Case{"1e-60", std::errc::result_out_of_range, 7.0F},
        Case{"0e99", std::errc(), 0.0F},
        Case{"x", std::errc::invalid_argument, 7.0F},
    };
    for (const auto& c : kCases) {
        // No successful case expects 7, so a read that reports success without storing its number
        // is noticed too. 1e50 is above the largest float (about 3.4e38) and 1e-60 below the
        // smallest (about 1.4e-45), while 0e99 is plain zero whatever its exponent.
        float value = 7.0F;
        const auto result = FloatFromChars(c.text.data(), c.text.data() + c.text.size(), value);
        Check(result.ec == c.error && value == c.value,
              "reads \"" + std::string(c.text) + "\" as " + std::to_string(value));
    }
    // The comparison below is exact, so the text has to carry enough digits to pick out the same
    // float again; 0.1 and 1/3 have no exact binary form.
    for (const float value : {0.1F, 1.0F / 3.0F, 123456.79F, -2.5e-7F}) {
        std::array<char, 32> buffer{};
        const auto written = FloatToChars(buffer.data(), buffer.data() + buffer.size(), value);
        float back = 0.0F;
        // The text ends at written.ptr, not at a terminator. None of the values is zero, so a read
        // that leaves back alone fails the comparison.
        FloatFromChars(buffer.data(), written.ptr, back);
        const std::string text(buffer.data(), written.ptr);
        Check(written.ec == std::errc() && back == value, "writes " + text + " and reads it back");
    }
}

// Random rectangles and circles: corners everywhere, for ORB to find again after a known warp.
cv::Mat GeneratedPicture() {
    // The same grey fills the border of the warped view, so bare ground at the picture's edge does
    // not turn into a false edge there.
    cv::Mat picture(240, 320, CV_8UC1, cv::Scalar(128));
    // The fixed seed gives the same picture on each call, which the comparison between threads
    // depends on.
    cv::RNG rng(7);
    for (int i = 0; i < 200; ++i) {
        const cv::Point a(rng.uniform(0, 320), rng.uniform(0, 240));
        // The far corner may lie outside the picture, such as x = 319 + 39 = 358; OpenCV clips the
        // drawing.
        const cv::Point b(a.x + rng.uniform(8, 40), a.y + rng.uniform(8, 40));
        const cv::Scalar shade(rng.uniform(0, 256));
        if (i % 2 == 0) {
            cv::rectangle(picture, a, b, shade, cv::FILLED);
        } else {
            cv::circle(picture, a, rng.uniform(4, 20), shade, cv::FILLED);
        }
    }
    return picture;
}

// Fields of steps that were not reached keep their defaults. A failed search leaves worstCorner at
// 0, which would look perfect, so failure has to be read along with it.
struct OrbResult {
    std::string failure;  // empty when the homography was found
    std::size_t pictureKeys = 0;
    std::size_t seenKeys = 0;
    // Pairs left after the ratio test, not all that the matcher returned.
    std::size_t matches = 0;
    int inliers = 0;
    double worstCorner = 0;  // px between the known and the found warp
};

OrbResult FindKnownHomography() {
    OrbResult result;
    const cv::Mat picture = GeneratedPicture();
    // Maps picture pixels to pixels of the warped view. For (40, 30): x = 36 - 3 + 30 = 63, y =
    // 4.8 + 28.5 + 10 = 43.3, w = 1.011, giving about (62.3, 42.8). The whole picture lands within
    // x 6 to 299 and y 10 to 254, inside the 400x300 view.
    const cv::Matx33d truth(0.9, -0.1, 30, 0.12, 0.95, 10, 0.0002, 0.0001, 1);
    cv::Mat seen;
    cv::warpPerspective(picture, seen, cv::Mat(truth), cv::Size(400, 300), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(128));

    auto orb = cv::ORB::create(500);
    std::vector<cv::KeyPoint> pictureKeys;
    std::vector<cv::KeyPoint> seenKeys;
    cv::Mat pictureDescriptors;
    cv::Mat seenDescriptors;
    orb->detectAndCompute(picture, cv::noArray(), pictureKeys, pictureDescriptors);
    orb->detectAndCompute(seen, cv::noArray(), seenKeys, seenDescriptors);
    result.pictureKeys = pictureKeys.size();
    result.seenKeys = seenKeys.size();

    // ORB descriptors are bit strings, so their distance is the number of differing bits.
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> pairs;
    matcher.knnMatch(pictureDescriptors, seenDescriptors, pairs, 2);
    std::vector<cv::Point2f> from;
    std::vector<cv::Point2f> to;
    for (const auto& pair : pairs) {
        // Keeps a match only if it is clearly nearer than the runner-up: with a second distance of
        // 40, 31 passes and 33 does not. The size test comes first because knnMatch may return
        // fewer than two neighbours.
        if (pair.size() == 2 && pair[0].distance < 0.8F * pair[1].distance) {
            from.push_back(pictureKeys[pair[0].queryIdx].pt);
            to.push_back(seenKeys[pair[0].trainIdx].pt);
        }
    }
    result.matches = from.size();
    // A homography has eight unknowns and each point pair gives two equations, so four pairs are
    // the least that can settle it.
    if (from.size() < 4) {
        result.failure = "too few matches: " + std::to_string(from.size());
        return result;
    }
    std::vector<unsigned char> inliers;
    // RANSAC counts a pair as an inlier when it lands within 3 px; the mask holds one byte per
    // pair, non-zero for inliers.
    const cv::Mat found = cv::findHomography(from, to, cv::RANSAC, 3.0, inliers);
    result.inliers = cv::countNonZero(inliers);
    if (found.empty()) {
        result.failure = "no homography";
        return result;
    }

    // Corners of the picture's middle, where the features are: extrapolating further only measures noise.
    const std::vector<cv::Point2f> corners{{40, 30}, {280, 30}, {280, 210}, {40, 210}};
    std::vector<cv::Point2f> expected;
    std::vector<cv::Point2f> estimated;
    cv::perspectiveTransform(corners, expected, cv::Mat(truth));
    cv::perspectiveTransform(corners, estimated, found);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // Keeps the largest error, so one bad corner cannot hide in an average.
        result.worstCorner =
            std::max(result.worstCorner, static_cast<double>(cv::norm(expected[i] - estimated[i])));
    }
    return result;
}

void CheckOrbResult(const OrbResult& result, const std::string& where) {
    Check(result.pictureKeys > 100 && result.seenKeys > 100,
          where + ": ORB finds features: " + std::to_string(result.pictureKeys) + " and " +
              std::to_string(result.seenKeys));
    Check(result.failure.empty(), where + ": " + (result.failure.empty() ? "a homography" : result.failure));
    Check(result.inliers >= 40, where + ": RANSAC keeps " + std::to_string(result.inliers) + " of " +
                                    std::to_string(result.matches) + " matches");
    Check(result.worstCorner < 2.0,
          where + ": corners within " + std::to_string(result.worstCorner) + " px of the known warp");
}

void OrbFindsAKnownHomography() {
    CheckOrbResult(FindKnownHomography(), "main thread");
}

// Recognition's worker is a std::thread and gallery saves are std::async: both must really run
// apart from the main thread, and OpenCV must give them the main thread's answer.
void WorkerThreadsRun() {
    const std::thread::id mainId = std::this_thread::get_id();
    const OrbResult onMain = FindKnownHomography();
    OrbResult onWorker;
    std::thread::id workerId;
    // The lambda writes to the locals by reference; they may be read only after the join below.
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        onWorker = FindKnownHomography();
    });
    worker.join();
    // A default id belongs to no thread, and workerId would still hold it if the lambda had not
    // run.
    Check(workerId != std::thread::id() && workerId != mainId,
          "a std::thread runs apart from the main thread");
    CheckOrbResult(onWorker, "std::thread");
    // Exact equality of doubles works here because both runs compute the same steps on the same
    // picture.
    Check(onWorker.inliers == onMain.inliers && onWorker.worstCorner == onMain.worstCorner,
          "the worker's homography is the main thread's");

    // Without launch::async the library may defer the call and run it inside get(), on the calling
    // thread.
    std::future<std::thread::id> asyncId =
        std::async(std::launch::async, [] { return std::this_thread::get_id(); });
    Check(asyncId.get() != mainId, "std::async(std::launch::async) runs on its own thread");
}

// The tracker reports OpenCV's errors by catching them; the frame tasks' scheduler catches a task's.
void ExceptionsAreCaught() {
    struct Case {
        std::string name;
        std::function<void()> body;
    };
    // A 2x2 single-channel matrix holds four values, which cannot be split into three-channel
    // pixels, so reshape throws cv::Exception, a std::exception.
    const std::vector<Case> cases{
        {"an OpenCV error", [] { cv::Mat(2, 2, CV_8UC1).reshape(3); }},
        {"a thrown std::runtime_error", [] { throw std::runtime_error("thrown"); }},
    };
    for (const auto& c : cases) {
        bool caught = false;
        // The catch has to sit inside the lambda: an exception that leaves a thread's function
        // ends the program.
        std::thread worker([&] {
            try {
                c.body();
            } catch (const std::exception&) {
                caught = true;
            }
        });
        worker.join();
        Check(caught, c.name + " is caught as std::exception on a worker thread");
        // Cleared so that the worker's success cannot pass for the main thread's.
        caught = false;
        try {
            c.body();
        } catch (const std::exception&) {
            caught = true;
        }
        Check(caught, c.name + " is caught as std::exception on the main thread");
    }
}

}  // namespace
}  // namespace sheetlens

int main() {
    sheetlens::EngineRunsFramesAndTasks();
    sheetlens::FloatTextRoundTrips();
    sheetlens::OrbFindsAKnownHomography();
    sheetlens::WorkerThreadsRun();
    sheetlens::ExceptionsAreCaught();
    std::printf("%d failed\n", sheetlens::g_failures);
    return sheetlens::g_failures == 0 ? 0 : 1;
}
