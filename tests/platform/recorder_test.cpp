/*
 * Checks the FFmpeg recorder from committed frames and sound to the finished MP4, which is read
 * back with ffprobe and ffmpeg. A test drives the service as the app's frame loop would:
 * BeginFrame may ask the renderer for a read-back, RenderFrame delivers pixels asked for earlier,
 * and one more render after the loop brings in the last ones before the source and then the
 * recorder are closed. Completion arrives through a callback, so tests wait on a future or for the
 * worker to end before they look at the result. The failure tests check that no file stays behind
 * unless the options ask for it.
 */
#include "platform/desktop/recorder/ffmpeg_recording_service.h"

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/headless/null_renderer.h"
#include "support/media_checks.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// One of the two is filled: the path after a completed recording, the error when no recorder could
// be created or no completion came.
struct Recorded {
    std::string path;
    std::string error;
};

// Records `seconds` of app frames at `fps`: the renderer's read-back for the picture, a 440 Hz tone
// committed in per-frame buffers for the sound. Waits for the encoder at each frame so nothing drops.
Recorded Record(const testing::TempDir& dir, bool audio, double seconds, int fps) {
    NullRenderer renderer({1080, 2340});
    FfmpegRecordingService service(dir.str() + "/recordings");
    // 648 by 1404 is 0.6 of the renderer's 1080 by 2340 on both sides, so the picture keeps its
    // shape.
    Mp4RecorderSettings settings{648, 1404, 30, 44100, 1, 5'909'760, 3, audio};
    std::promise<std::string> completed;
    auto clock = service.CreateClock();
    auto created = service.CreateRecorder(
        settings, [&completed](const std::string& path) { completed.set_value(path); });
    if (!created) {
        return {{}, created.error()};
    }
    // The tests need the queue length and the statistics of the concrete class. A different type
    // would throw here.
    auto& recorder = dynamic_cast<FfmpegMp4Recorder&>(**created);
    auto source = service.CreateCameraFrameSource(recorder, *clock);
    std::int64_t samplesSent = 0;
    const int frames = static_cast<int>(std::lround(seconds * fps));
    // Runs one frame past the count so that the last one lands on the end time: 3 s at 60 fps
    // gives 181 frames, from 10.0 to 13.0.
    for (int frame = 0; frame <= frames; ++frame) {
        const double time = 10.0 + static_cast<double>(frame) / fps;  // the engine ran before the recording
        service.BeginFrame(time, &renderer);
        renderer.RenderFrame();
        // The total due by now, taken from the time and not added up frame by frame, so rounding
        // cannot build up. At 60 fps, frame 0 owes nothing and commits an empty buffer, frame 1
        // brings 735 samples, and 3 s end at 132300.
        const auto due = static_cast<std::int64_t>(std::llround((time - 10.0) * 44100));
        std::vector<float> tone;
        // The sample index runs on across buffers, which keeps the tone's phase unbroken where two
        // buffers meet.
        for (; samplesSent < due; ++samplesSent) {
            tone.push_back(
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * samplesSent / 44100.0)));
        }
        recorder.CommitSamples(tone, clock->Timestamp());
        while (recorder.QueuedFrames() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    renderer.RenderFrame();  // the last read-back in flight arrives
    source->Close();
    recorder.Close();
    EXPECT_EQ(recorder.Stats().framesDropped, 0U);
    created->reset();  // the completion follows all the same
    auto path = completed.get_future();
    // The limit turns a completion that never comes into a failed test instead of a hang.
    if (path.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return {{}, "no completion"};
    }
    return {path.get(), {}};
}

TEST(FfmpegRecorder, WritesH264AndAacAtRealSpeedWithTheTone) {
    testing::TempDir dir;
    const Recorded recorded = Record(dir, true, 3.0, 60);
    ASSERT_TRUE(recorded.error.empty()) << recorded.error;
    EXPECT_TRUE(std::filesystem::exists(recorded.path));
    EXPECT_FALSE(std::filesystem::exists(recorded.path + ".part"));
    EXPECT_EQ(std::filesystem::path(recorded.path).extension(), ".mp4");

    // With exceptions turned off, bad ffprobe output gives a discarded value, which the next check
    // reports.
    const auto probe = nlohmann::json::parse(
        testing::CommandOutput("ffprobe -v error -show_streams -of json '" + recorded.path + "'"), nullptr,
        false);
    ASSERT_FALSE(probe.is_discarded());
    ASSERT_EQ(probe["streams"].size(), 2U);
    int h264 = 0;
    int aac = 0;
    for (const auto& stream : probe["streams"]) {
        if (stream["codec_name"] == "h264") {
            ++h264;
            EXPECT_EQ(stream["width"], 648);
            EXPECT_EQ(stream["height"], 1404);
            EXPECT_EQ(stream["avg_frame_rate"], "30/1");
            // One frame of the 30 fps video may be missing or extra; the small addition absorbs
            // the rounding of the printed duration.
            EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 3.0, 1.0 / 30 + 1e-6);
        } else if (stream["codec_name"] == "aac") {
            ++aac;
            EXPECT_EQ(stream["sample_rate"], "44100");
            EXPECT_EQ(stream["channels"], 1);
            // Looser than for the picture, since AAC codes sound in blocks of 1024 samples, about
            // 23 ms each, and pads at the ends.
            EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 3.0, 0.1);
        }
    }
    EXPECT_EQ(h264, 1);
    EXPECT_EQ(aac, 1);

    const std::vector<float> sound = testing::MonoSound(recorded.path);
    ASSERT_GT(sound.size(), 44100U * 2);
    EXPECT_GT(testing::ToneStrength(sound, 440, 44100), 0.15);
    // The counter-check: noise or a distorted tone would show strength away from 440 Hz as well.
    EXPECT_LT(testing::ToneStrength(sound, 1000, 44100), 0.01);
}

TEST(FfmpegRecorder, WithoutSoundTheFileHasAVideoStreamOnly) {
    testing::TempDir dir;
    const Recorded recorded = Record(dir, false, 1.0, 30);
    ASSERT_TRUE(recorded.error.empty()) << recorded.error;
    const auto probe = nlohmann::json::parse(
        testing::CommandOutput("ffprobe -v error -show_streams -of json '" + recorded.path + "'"), nullptr,
        false);
    ASSERT_EQ(probe["streams"].size(), 1U);
    EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
    EXPECT_NEAR(std::stod(probe["streams"][0]["duration"].get<std::string>()), 1.0, 1.0 / 30 + 1e-6);
}

// A renderer that prefers read-backs at its screen's size, as one rasterising on the CPU does, and
// answers them a frame late with a screen white on the left half and black on the right, in the memory
// it was given back where that fits.
class ScreenSizeRenderer final : public Renderer {
  public:
    explicit ScreenSizeRenderer(ScreenSize size) : m_size(size) {}

    // Requests pass through two lists, which makes the answer a frame late: one made before this
    // call moves to m_inFlight now and is answered by the next call. Handlers run from a local
    // list, so a handler may request again without disturbing the loop.
    void RenderFrame() override {
        auto ready = std::exchange(m_inFlight, std::move(m_requested));
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        m_requested.clear();
        for (auto& [size, handler] : ready) {
            Image image{size.width, size.height, PixelFormat::Rgba8, {}};
            const auto bytes =
                static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
            // Looks only at the buffer returned last. If that one is too small, new memory is
            // allocated and the spare stays in the list.
            if (!m_spare.empty() && m_spare.back().capacity() >= bytes) {
                image.pixels = std::move(m_spare.back());
                m_spare.pop_back();
                ++reused;
            }
            image.pixels.resize(bytes);
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    // At a width of 1080, columns 0 to 539 are white and 540 to 1079 black.
                    const std::uint8_t value = x < size.width / 2 ? 255 : 0;
                    std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * size.width + x) * 4];
                    pixel[0] = pixel[1] = pixel[2] = value;
                    pixel[3] = 255;
                }
            }
            handler(std::move(image));
        }
    }
    Result<Image> ReadScreenPixels() override { return Error{"not used"}; }
    ScreenSize Size() const override { return m_size; }
    void RequestArViewReadback(ScreenSize size, ReadbackHandler onPixels) override {
        ++requests;
        m_requested.emplace_back(size, std::move(onPixels));
    }
    // Ignores the wanted size, which leaves the scaling to the recorder.
    ScreenSize PreferredReadbackSize(ScreenSize /*wanted*/) const override { return m_size; }
    // Takes over the buffer for a later answer; the reused count shows whether that happened.
    void ReuseReadbackMemory(std::vector<std::uint8_t> pixels) override {
        m_spare.push_back(std::move(pixels));
    }

    int requests = 0;
    int reused = 0;

  private:
    ScreenSize m_size;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::vector<std::pair<ScreenSize, ReadbackHandler>> m_requested;
    std::vector<std::pair<ScreenSize, ReadbackHandler>> m_inFlight;
};

TEST(FfmpegRecorder, ScalesScreenSizedReadBacksAsksOncePerSlotAndHandsTheirMemoryBack) {
    testing::TempDir dir;
    ScreenSizeRenderer renderer({1080, 2340});
    FfmpegRecordingService service(dir.str());
    std::promise<std::string> completed;
    auto clock = service.CreateClock();
    auto created =
        service.CreateRecorder(Mp4RecorderSettings{648, 1404, 30, 44100, 1, 5'909'760, 3, false},
                               [&completed](const std::string& path) { completed.set_value(path); });
    ASSERT_TRUE(created) << created.error();
    auto& recorder = dynamic_cast<FfmpegMp4Recorder&>(**created);
    auto source = service.CreateCameraFrameSource(recorder, *clock);
    // 1 s at 60 frames per second: 31 slots of the 30 fps grid, each asked for once though its pixels
    // arrive only in the frame after.
    for (int frame = 0; frame <= 60; ++frame) {
        service.BeginFrame(static_cast<double>(frame) / 60, &renderer);
        renderer.RenderFrame();
        while (recorder.QueuedFrames() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The request of frame 60 only moved to the in-flight list in that frame's render. This call
    // delivers it, before the source closes.
    renderer.RenderFrame();
    source->Close();
    recorder.Close();
    // Slots 0 to 30 of the grid. Asking again in the odd frames, while a slot's pixels are still
    // under way, would raise the count.
    EXPECT_EQ(renderer.requests, 31);
    EXPECT_EQ(recorder.Stats().framesSkipped, 0U);
    EXPECT_EQ(recorder.Stats().framesDropped, 0U);
    EXPECT_GT(renderer.reused, 0);
    created->reset();
    auto done = completed.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string path = done.get();

    const auto probe = nlohmann::json::parse(
        testing::CommandOutput("ffprobe -v error -show_streams -of json '" + path + "'"), nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    ASSERT_EQ(probe["streams"].size(), 1U);
    EXPECT_EQ(probe["streams"][0]["width"], 648);
    EXPECT_EQ(probe["streams"][0]["height"], 1404);
    // Scaled, not cut: the white half is the left half of the recording too.
    const std::string luma =
        testing::CommandOutput("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt gray -");
    // Raw grey video has one byte per pixel and no row padding, so a pixel is found at y * 648 +
    // x.
    ASSERT_EQ(luma.size(), 648U * 1404U);
    for (int y : {10, 700, 1390}) {
        // The edge belongs at column 324. Columns 300 and 348 lie 24 pixels to either side, clear
        // of blur from scaling and compression. A cut of the left 648 columns would put the edge
        // at 540 and leave column 348 white.
        EXPECT_GT(static_cast<unsigned char>(luma[static_cast<std::size_t>(y) * 648 + 300]), 200) << y;
        EXPECT_LT(static_cast<unsigned char>(luma[static_cast<std::size_t>(y) * 648 + 348]), 60) << y;
    }
}

TEST(FfmpegRecorder, RefusesOddSizesAndLeavesNoFileWhenAbandoned) {
    testing::TempDir dir;
    // Declared outside the block because the callback may run on the worker, which lives until the
    // service is destroyed. Atomic for the same reason.
    std::atomic<bool> completed = false;
    {
        FfmpegRecordingService service(dir.str());
        // The width of 675 is the odd one. H.264 with halved colour resolution needs even sides.
        auto odd =
            service.CreateRecorder(Mp4RecorderSettings{675, 1404, 30, 44100, 1, 5'909'760, 3, true}, nullptr);
        ASSERT_FALSE(odd);
        EXPECT_NE(odd.error().find("even"), std::string::npos) << odd.error();

        auto abandoned = service.CreateRecorder(Mp4RecorderSettings{64, 64, 30, 44100, 1, 500'000, 3, true},
                                                [&completed](const std::string&) { completed = true; });
        ASSERT_TRUE(abandoned);
        abandoned->reset();  // destroyed without Close
    }                        // the service joins the worker
    EXPECT_FALSE(completed);
    // Empty means no .part file either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A disk that fills up mid-recording, played by a file size limit on this process: the header fits,
// the frames' writes fail (EFBIG, reported like ENOSPC).
class FileSizeLimit {
  public:
    // The limit holds for the whole process, so keep the object's life short: other files written
    // meanwhile are capped too.
    explicit FileSizeLimit(rlim_t bytes) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the recorder can report.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Lowers only the soft limit. A lowered hard limit could not be raised again without
        // privileges.
        const rlimit limited{bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Lifts the limit before the signal's old handling returns; the other way round, a write in
    // between could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    // A copy would restore the old settings a second time, perhaps while another limit is in
    // force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_signal)(int) = SIG_DFL;
};

TEST(FfmpegRecorder, AFileThatCannotBeWrittenIsReportedAndLeavesNothingUnlessAsked) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        testing::TempDir dir;
        const std::string finalPath = dir / "Recording_full.mp4";
        std::string failure;
        bool completed = false;
        {
            // Declared before the recorder that uses it, so it is destroyed after it.
            RecorderThreads threads;
            FfmpegMp4Recorder::Options options;
            options.keepUnfinishedFiles = keep;
            // Set before the recorder is created, so the limit covers the file from its first
            // byte, and lifted when the block ends.
            const FileSizeLimit limit(4096);
            auto recorder = FfmpegMp4Recorder::Create(
                Mp4RecorderSettings{64, 64, 30, 44100, 1, 5'000'000, 3, true}, finalPath,
                [&completed](const std::string&) { completed = true; }, options, threads);
            ASSERT_TRUE(recorder) << recorder.error();
            (*recorder)->SetFailureHandler([&failure](const std::string& error) { failure = error; });
            // A fixed start value gives the same noise in every run. Noise hardly compresses, so
            // the frames soon need more than the 4096 bytes allowed, where a plain picture might
            // fit.
            std::uint32_t noise = 1;
            // Frames are 1/30 s apart in nanoseconds, frame 1 at 33333333, and each comes with
            // 44100 / 30 = 1470 samples, so picture and sound cover the same second.
            for (int frame = 0; frame < 30; ++frame) {
                Image image{64, 64, PixelFormat::Rgba8, std::vector<std::uint8_t>(64 * 64 * 4)};
                for (std::uint8_t& byte : image.pixels) {
                    noise = noise * 1664525U + 1013904223U;
                    // Takes the top byte, because the low bits of such a generator repeat after a
                    // short period.
                    byte = static_cast<std::uint8_t>(noise >> 24);
                }
                (*recorder)->CommitFrame(std::move(image), frame * 1'000'000'000LL / 30);
                (*recorder)->CommitSamples(std::vector<float>(1470, 0.25F), frame * 1'000'000'000LL / 30);
            }
            (*recorder)->Close();
            (*recorder)->WaitUntilFinished();
        }
        EXPECT_FALSE(completed);
        // The message names the final path, although the bytes went to the .part file beside it.
        EXPECT_NE(failure.find("the recording " + finalPath + " could not be finished: cannot write"),
                  std::string::npos)
            << failure;
        EXPECT_FALSE(std::filesystem::exists(finalPath));
        // The partial file stays exactly when the option asks for it; the final name is absent in
        // both cases.
        EXPECT_EQ(std::filesystem::exists(finalPath + ".part"), keep);
    }
}

}  // namespace
}  // namespace sheetlens
