// The sample road headless (start, category list, first category, download, preloading walk, start
// offer, a row's content shown, a screenshot), played in turn three ways in each iteration: undrawn (the
// null renderer), drawn on demand on the off-screen GL renderer (the default: only the screenshot's
// frame is drawn, with the GL context made for it) and drawn every frame (`app.drawEveryFrame`).
// Counters: CPU seconds of the process per road (`*_cpu_s`), wall seconds (`*_wall_s`, frames are paced
// at 1 ms as `sheetlens run` paces them), frames drawn, and the on-demand and every-frame CPU against the
// undrawn road of the same iteration (goal: on demand within 2x). The off-screen module is loaded once per
// process, so a whole-process figure (start-up included) is the run command's under a process timer.

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "main_scene.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"

namespace sheetlens {
namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum class Drawing : std::uint8_t { Undrawn, OnDemand, EveryFrame };

struct Road {
    double cpu = 0;
    double wall = 0;
    double framesDrawn = 0;
    std::string error;
};

Road PlayRoad(const SampleServer& server, Drawing drawing, const std::filesystem::path& dir) {
    Road road;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    nlohmann::json settings = server.Settings((dir / "data").string());
    settings["DownloadContent"]["debug"] = false;
    if (drawing == Drawing::EveryFrame) {
        settings["app"]["drawEveryFrame"] = true;
    }
    const std::string script =
        "wait-scene DAVuvad\nwait-active 1\nclick 1\nwait-active DownloadButton\n"
        "click DownloadButton\nwait-active StartButton\nclick StartButton\n"
        "dispatch-row astronaut\nseconds 3\nexpect-texture ImagePlane\nscreenshot " +
        (dir / "shot.png").string() + "\n";
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    {
        auto created =
            Session::Create(settings, TrackerChoice::Scripted,
                            drawing == Drawing::Undrawn ? DrawingChoice::Null : DrawingChoice::Offscreen);
        if (!created) {
            road.error = created.error();
            return road;
        }
        Session& session = **created;
        ScriptRunner runner(session.engine(), session.logged());
        AddMainSceneOperations(runner);
        AddRunnerVerbs(runner, session);
        runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
        if (Status played = runner.Run(*ParseScript(script)); !played) {
            road.error = played.error();
            return road;
        }
        road.framesDrawn = static_cast<double>(session.engine().platform().renderer->Stats().framesDrawn);
    }
    road.cpu = CpuSeconds() - cpuStart;
    road.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return road;
}

void BM_SampleRoadHeadless(benchmark::State& state) {
    auto server = SampleServer::Start(SHEETLENS_SAMPLES_DIR);
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sheetlens-road-bench-" + std::to_string(::getpid()));
    const char* names[] = {"undrawn", "on_demand", "every_frame"};
    double cpu[3] = {};
    double wall[3] = {};
    double drawn[3] = {};
    double onDemandRatio = 0;
    double everyFrameRatio = 0;
    for (auto _ : state) {
        Road roads[3];
        for (int i = 0; i < 3; ++i) {
            roads[i] = PlayRoad(**server, static_cast<Drawing>(i), dir);
            if (!roads[i].error.empty()) {
                state.SkipWithError((std::string(names[i]) + ": " + roads[i].error).c_str());
                return;
            }
            cpu[i] += roads[i].cpu;
            wall[i] += roads[i].wall;
            drawn[i] += roads[i].framesDrawn;
        }
        onDemandRatio += roads[1].cpu / roads[0].cpu;
        everyFrameRatio += roads[2].cpu / roads[0].cpu;
    }
    std::filesystem::remove_all(dir);
    const auto runs = static_cast<double>(state.iterations());
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string(names[i]) + "_cpu_s"] = cpu[i] / runs;
        state.counters[std::string(names[i]) + "_wall_s"] = wall[i] / runs;
        state.counters[std::string(names[i]) + "_frames_drawn"] = drawn[i] / runs;
    }
    state.counters["on_demand_cpu_vs_undrawn"] = onDemandRatio / runs;
    state.counters["every_frame_cpu_vs_undrawn"] = everyFrameRatio / runs;
}
BENCHMARK(BM_SampleRoadHeadless)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
