// AR recording at 648x1404, 30 fps, as a phone's 1080x2340 screen gives it: the cost of read-back hand-over,
// scaling and encoding together (in cores, from the process's CPU time over the wall time of a real-time
// run), and the main loop's share per app frame (starting read-backs, taking their pixels, committing
// frames and sound). The renderer answers read-backs one frame late with a moving photo-like picture,
// as a GPU copy in flight would, at the recording's size or at the screen's; the app runs at 60 or 30
// frames per second in real time.
//
// BM_Record648x1404OnGl does the same on the off-screen GL renderer at the phone's 1080x2340: a moving
// camera picture with a UI panel over it, the AR view read back as the renderer prefers (scaled by the GPU
// into fenced pixel buffers; where the driver rasterises on the CPU, drawn apart from the UI, read at the
// screen's size by the renderer's reader thread once the driver has drawn it, and scaled by the encoder).
// Its `record:0` run draws the same frames without recording; a `record:1` iteration first draws them
// without recording too, and `added_cores` is what recording adds to that, all of it counted. Where the
// driver rasterises on the CPU its threads' time is drawing, not recording: the counters split the process's
// cores into the driver's
// (`driver_cores`) and the rest, and name the recording's own share, read-back and encoding
// (`recording_cores`: the recorder's thread, the renderer's reader thread and the main loop's time in the
// recording's calls), and the main loop's time in them per frame (`recording_main_ms_per_frame`) apart from
// the time a read-back waits for the driver to finish drawing the frame so far
// (`readback_drawing_ms_per_frame`).

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/desktop/recorder/ffmpeg_recording_service.h"

namespace sheetlens {
namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU time of each of the process's threads so far, by thread id, with its name.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};
std::map<std::string, ThreadTime> ThreadTimes() {
    std::map<std::string, ThreadTime> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadTime time;
        std::ifstream(task.path() / "comm") >> time.name;
        double nanoseconds = 0;
        if (std::ifstream(task.path() / "schedstat") >> nanoseconds) {
            time.seconds = nanoseconds / 1e9;
            times[task.path().filename().string()] = time;
        }
    }
    return times;
}

// CPU seconds between two snapshots of the threads whose names start with `prefix` (a thread started in
// between counts from nothing).
double ThreadSeconds(const std::map<std::string, ThreadTime>& before,
                     const std::map<std::string, ThreadTime>& after, const std::string& prefix) {
    double seconds = 0;
    for (const auto& [id, time] : after) {
        if (time.name.starts_with(prefix)) {
            const auto earlier = before.find(id);
            seconds += time.seconds - (earlier != before.end() ? earlier->second.seconds : 0);
        }
    }
    return seconds;
}

// A textured picture twice the frame's height that scrolls by a few rows a frame: content that changes
// everywhere, as a hand-held camera's does.
class ScrollingRenderer final : public Renderer {
  public:
    explicit ScrollingRenderer(ScreenSize frame) : m_frame(frame) {
        m_picture.resize(static_cast<std::size_t>(frame.width) * frame.height * 2 * 4);
        for (int y = 0; y < frame.height * 2; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                std::uint8_t* pixel = &m_picture[(static_cast<std::size_t>(y) * frame.width + x) * 4];
                pixel[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05 + y * 0.01));
                pixel[1] = static_cast<std::uint8_t>((x * y) >> 6);
                pixel[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
                pixel[3] = 255;
            }
        }
    }

    void RenderFrame() override {
        ++m_frameCount;
        auto ready = std::exchange(m_inFlight, std::move(m_requested));
        m_requested.clear();
        for (ReadbackHandler& handler : ready) {
            Image image{m_frame.width, m_frame.height, PixelFormat::Rgba8, {}};
            if (!m_spare.empty()) {
                image.pixels = std::move(m_spare.back());
                m_spare.pop_back();
            }
            const std::size_t row = static_cast<std::size_t>(m_frame.width) * 4;
            const std::size_t offset = (m_frameCount * 7 % m_frame.height) * row;
            image.pixels.assign(
                m_picture.begin() + static_cast<std::ptrdiff_t>(offset),
                m_picture.begin() + static_cast<std::ptrdiff_t>(offset + row * m_frame.height));
            handler(std::move(image));
        }
    }
    Result<Image> ReadScreenPixels() override { return Error{"not used"}; }
    ScreenSize Size() const override { return m_frame; }
    void RequestArViewReadback(ScreenSize /*size*/, ReadbackHandler onPixels) override {
        m_requested.push_back(std::move(onPixels));
    }
    ScreenSize PreferredReadbackSize(ScreenSize /*wanted*/) const override { return m_frame; }
    void ReuseReadbackMemory(std::vector<std::uint8_t> pixels) override {
        if (m_spare.size() < 2) {
            m_spare.push_back(std::move(pixels));
        }
    }

  private:
    ScreenSize m_frame;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::vector<std::uint8_t> m_picture;
    std::size_t m_frameCount = 0;
    std::vector<ReadbackHandler> m_requested;
    std::vector<ReadbackHandler> m_inFlight;
};

// `frame:1080` hands over frames at the screen's 1080x2340, as a driver that rasterises on the CPU does,
// for the encoder to scale; `frame:648` at the recording's size, as a GPU scales them.
void BM_Record648x1404(benchmark::State& state) {
    const int appFps = static_cast<int>(state.range(0));
    const bool screenSize = state.range(1) == 1080;
    constexpr double kSeconds = 5;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sheetlens-recording-bench";
    std::filesystem::create_directories(dir);
    ScrollingRenderer renderer(screenSize ? ScreenSize{1080, 2340} : ScreenSize{648, 1404});
    FfmpegRecordingService service(dir.string());
    double cores = 0;
    double mainMs = 0;
    double dropped = 0;
    double encoded = 0;
    double recorderSeconds = 0;
    for (auto _ : state) {
        auto clock = service.CreateClock();
        std::promise<std::string> done;
        auto created =
            service.CreateRecorder(Mp4RecorderSettings{648, 1404, 30, 44100, 1, 5'909'760, 3, true},
                                   [&done](const std::string& path) { done.set_value(path); });
        if (!created) {
            state.SkipWithError(created.error().c_str());
            return;
        }
        auto& recorder = dynamic_cast<FfmpegMp4Recorder&>(**created);
        auto source = service.CreateCameraFrameSource(recorder, *clock);
        const int frames = static_cast<int>(kSeconds * appFps);
        const auto frameTime = std::chrono::nanoseconds(1'000'000'000 / appFps);
        const auto threadsStart = ThreadTimes();
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        Clock::duration onMainLoop{};
        std::vector<float> sound(44100 / appFps);
        for (int frame = 0; frame < frames; ++frame) {
            for (std::size_t i = 0; i < sound.size(); ++i) {
                sound[i] =
                    static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 *
                                                      static_cast<double>(frame * sound.size() + i) / 44100));
            }
            const auto before = Clock::now();
            service.BeginFrame(static_cast<double>(frame) / appFps, &renderer);
            renderer.RenderFrame();
            recorder.CommitSamples(sound, clock->Timestamp());
            onMainLoop += Clock::now() - before;
            std::this_thread::sleep_until(start + frameTime * (frame + 1));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuStart;
        recorderSeconds += ThreadSeconds(threadsStart, ThreadTimes(), FfmpegMp4Recorder::kWorkerThreadName);
        encoded += static_cast<double>(recorder.Stats().framesEncoded);
        source->Close();
        recorder.Close();
        dropped += static_cast<double>(recorder.Stats().framesDropped);
        created->reset();
        const std::string path = done.get_future().get();
        std::filesystem::remove(path);
        cores += cpu / wall;
        mainMs += std::chrono::duration<double, std::milli>(onMainLoop).count() / frames;
        state.SetIterationTime(wall);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cores"] = cores / runs;
    state.counters["main_ms_per_frame"] = mainMs / runs;
    state.counters["dropped_frames"] = dropped / runs;
    state.counters["recorder_ms_per_encoded_frame"] = encoded > 0 ? recorderSeconds * 1000 / encoded : 0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Record648x1404)
    ->ArgsProduct({{60, 30}, {648, 1080}})
    ->ArgNames({"fps", "frame"})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A 640x480 camera picture that changes every frame, as a live feed does.
class MovingCamera {
  public:
    MovingCamera() {
        m_picture.resize(static_cast<std::size_t>(kWidth) * kHeight * 2 * 4);
        for (int y = 0; y < kHeight * 2; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* pixel = &m_picture[(static_cast<std::size_t>(y) * kWidth + x) * 4];
                pixel[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05 + y * 0.01));
                pixel[1] = static_cast<std::uint8_t>((x * y) >> 6);
                pixel[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
                pixel[3] = 255;
            }
        }
    }
    std::shared_ptr<Texture> Frame(int frame) {
        const std::size_t row = static_cast<std::size_t>(kWidth) * 4;
        const std::size_t offset = (static_cast<std::size_t>(frame) * 7 % kHeight) * row;
        Image image{kWidth, kHeight, PixelFormat::Rgba8, {}};
        image.pixels.assign(m_picture.begin() + static_cast<std::ptrdiff_t>(offset),
                            m_picture.begin() + static_cast<std::ptrdiff_t>(offset + row * kHeight));
        m_texture->Replace(std::move(image));
        return m_texture;
    }

  private:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    std::vector<std::uint8_t> m_picture;
    std::shared_ptr<Texture> m_texture = std::make_shared<Texture>();
};

void BM_Record648x1404OnGl(benchmark::State& state) {
    const int appFps = static_cast<int>(state.range(0));
    const bool record = state.range(1) != 0;
    constexpr double kSeconds = 5;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sheetlens-recording-gl-bench";
    std::filesystem::create_directories(dir);
    auto made = MakeOffscreenRenderer({1080, 2340});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    GlesRenderer& renderer = **made;
    MovingCamera camera;
    FfmpegRecordingService service(dir.string());
    // The driver's rasteriser threads carry its name.
    const std::string driverThreads = renderer.RasterisesOnCpu() ? "llvmpipe" : "\n";
    double cores = 0;
    double driverCores = 0;
    double recorderCores = 0;
    double recordingCores = 0;
    double mainMs = 0;
    double recordingMs = 0;
    double startingMs = 0;
    double drawingMs = 0;
    double deliveringMs = 0;
    double readingMs = 0;
    double readerWaits = 0;
    double layersAdded = 0;
    double flushingMs = 0;
    double dropped = 0;
    double encoded = 0;
    double recorderSecondsAll = 0;
    double addedCores = 0;
    const auto frameList = [&camera](int frame) {
        DrawList list;
        list.background = camera.Frame(frame);
        UiDraw panel;
        panel.rect = {0, 1900, 1080, 440};
        panel.color = {0.1F, 0.1F, 0.1F, 0.8F};
        list.ui.push_back(panel);
        return list;
    };
    // The same frames drawn without recording, in real time: the cores the app uses anyway.
    const auto baselineCores = [&](int frames, std::chrono::nanoseconds frameTime) {
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        for (int frame = 0; frame < frames; ++frame) {
            renderer.Submit(frameList(frame));
            renderer.RenderFrame();
            std::this_thread::sleep_until(start + frameTime * (frame + 1));
        }
        return (CpuSeconds() - cpuStart) / std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        const double baseline = record ? baselineCores(static_cast<int>(kSeconds * appFps),
                                                       std::chrono::nanoseconds(1'000'000'000 / appFps))
                                       : 0;
        auto clock = service.CreateClock();
        std::promise<std::string> done;
        std::unique_ptr<Mp4Recorder> recorder;
        std::unique_ptr<CameraFrameSource> source;
        if (record) {
            auto created =
                service.CreateRecorder(Mp4RecorderSettings{648, 1404, 30, 44100, 1, 5'909'760, 3, true},
                                       [&done](const std::string& path) { done.set_value(path); });
            if (!created) {
                state.SkipWithError(created.error().c_str());
                return;
            }
            recorder = std::move(created).value();
            source = service.CreateCameraFrameSource(*recorder, *clock);
        }
        const int frames = static_cast<int>(kSeconds * appFps);
        const auto frameTime = std::chrono::nanoseconds(1'000'000'000 / appFps);
        std::vector<float> sound(44100 / appFps);
        Clock::duration onMainLoop{};
        Clock::duration outsideRenderer{};
        const GlesRenderer::ReadbackTimes readbackStart = renderer.ReadbackTime();
        const auto threadsStart = ThreadTimes();
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        for (int frame = 0; frame < frames; ++frame) {
            for (std::size_t i = 0; i < sound.size(); ++i) {
                sound[i] =
                    static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 *
                                                      static_cast<double>(frame * sound.size() + i) / 44100));
            }
            DrawList list = frameList(frame);
            const auto before = Clock::now();
            service.BeginFrame(static_cast<double>(frame) / appFps, &renderer);
            const auto drawing = Clock::now();
            renderer.Submit(std::move(list));
            renderer.RenderFrame();
            const auto drawn = Clock::now();
            if (recorder) {
                recorder->CommitSamples(sound, clock->Timestamp());
            }
            onMainLoop += Clock::now() - before;
            outsideRenderer += (drawing - before) + (Clock::now() - drawn);
            std::this_thread::sleep_until(start + frameTime * (frame + 1));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuStart;
        const auto threadsEnd = ThreadTimes();
        if (recorder) {
            auto& ffmpeg = dynamic_cast<FfmpegMp4Recorder&>(*recorder);
            encoded += static_cast<double>(ffmpeg.Stats().framesEncoded);
            source->Close();
            recorder->Close();
            dropped += static_cast<double>(ffmpeg.Stats().framesDropped);
            recorder.reset();
            std::filesystem::remove(done.get_future().get());
        }
        cores += cpu / wall;
        if (record) {
            addedCores += cpu / wall - baseline;
        }
        driverCores += ThreadSeconds(threadsStart, threadsEnd, driverThreads) / wall;
        const double recorderSeconds =
            ThreadSeconds(threadsStart, threadsEnd, FfmpegMp4Recorder::kWorkerThreadName);
        recorderCores += recorderSeconds / wall;
        recorderSecondsAll += recorderSeconds;
        const double readerSeconds = ThreadSeconds(threadsStart, threadsEnd, GlesRenderer::kReaderThreadName);
        mainMs += std::chrono::duration<double, std::milli>(onMainLoop).count() / frames;
        const GlesRenderer::ReadbackTimes readback = renderer.ReadbackTime();
        const double starting = readback.startingMs - readbackStart.startingMs;
        const double drawing = readback.drawingMs - readbackStart.drawingMs;
        const double delivering = readback.deliveringMs - readbackStart.deliveringMs;
        readingMs += (readback.readingMs - readbackStart.readingMs) / frames;
        readerWaits += static_cast<double>(readback.readerWaits - readbackStart.readerWaits);
        layersAdded += static_cast<double>(readback.layersAdded - readbackStart.layersAdded);
        flushingMs += (readback.flushingMs - readbackStart.flushingMs) / frames;
        const double requestCommit = std::chrono::duration<double, std::milli>(outsideRenderer).count();
        startingMs += starting / frames;
        drawingMs += drawing / frames;
        deliveringMs += delivering / frames;
        recordingMs += requestCommit / frames;
        // The main loop's part of it is busy time (copying, handing over), so it counts as a core's time.
        recordingCores +=
            (recorderSeconds + readerSeconds + (starting - drawing + delivering + requestCommit) / 1000) /
            wall;
        state.SetIterationTime(wall);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cores"] = cores / runs;
    state.counters["driver_cores"] = driverCores / runs;
    // Every other thread: the main loop's own work, the recorder, the encoder's helpers.
    state.counters["own_cores"] = (cores - driverCores) / runs;
    state.counters["recorder_cores"] = recorderCores / runs;
    // Read-back and encoding: the recorder's thread and the main loop's time in the recording's calls,
    // without the driver's drawing.
    state.counters["recording_cores"] = recordingCores / runs;
    // Everything the recording adds, the driver's extra drawing (the AR view drawn apart) included: the
    // process's cores against the same frames drawn without recording just before, in the same iteration.
    state.counters["added_cores"] = addedCores / runs;
    state.counters["main_ms_per_frame"] = mainMs / runs;
    state.counters["recording_main_ms_per_frame"] =
        (startingMs - drawingMs + deliveringMs + recordingMs) / runs;
    // The recording's share of the main loop in parts: asking for frames and committing sound, starting the
    // read-backs (of which a CPU rasteriser spends `drawing` finishing the frame so far) and taking their
    // pixels.
    state.counters["request_commit_ms_per_frame"] = recordingMs / runs;
    state.counters["readback_start_ms_per_frame"] = startingMs / runs;
    state.counters["readback_drawing_ms_per_frame"] = drawingMs / runs;
    state.counters["readback_take_ms_per_frame"] = deliveringMs / runs;
    // The reader thread's copies, off the main loop, and the main loop's waits for it (per run).
    state.counters["readback_reader_ms_per_frame"] = readingMs / runs;
    state.counters["readback_reader_waits"] = readerWaits / runs;
    // AR layers made beyond the first ones because the reader was behind (per run; kept while recording).
    state.counters["readback_layers_added"] = layersAdded / runs;
    // Of the start, the fences and the flush that hands the AR view to the driver (on a busy machine mostly
    // waiting for a core after the rasteriser threads the flush woke took the main loop's).
    state.counters["readback_flush_ms_per_frame"] = flushingMs / runs;
    state.counters["dropped_frames"] = dropped / runs;
    // The recorder thread's time per frame it encoded (scaling, converting, encoding, writing).
    state.counters["recorder_ms_per_encoded_frame"] = encoded > 0 ? recorderSecondsAll * 1000 / encoded : 0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Record648x1404OnGl)
    ->ArgsProduct({{60, 30}, {0, 1}})
    ->ArgNames({"fps", "record"})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
