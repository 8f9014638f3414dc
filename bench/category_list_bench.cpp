// One frame of the main scene with its category list built, for 2 and for 10,000 categories: the
// engine's whole tick (updates, frame tasks, the draw list laid out from the UI and submitted) with the
// null renderer, which drops the list, and with the off-screen GL renderer at 720x1280, waited for on
// the GPU. The list is read from local copies, every item showing the same cached picture. What is off
// screen should cost (nearly) nothing: the 10,000-item frame at most twice the 2-item one. `scrolled`
// runs are scrolled to the middle of the list first; `drawn` counts the UI draw items of a frame.
//
// The build itself, for 2 and for 10,000 categories, with the null renderer: `build_s` from the build's
// start to the last item shown, `worst_frame_ms` the longest engine tick meanwhile (goal: none over 16 ms,
// 10,000 within 2 s), `rss_mb` the process's resident memory once the list stands (goal: 150 MB) and
// `rss_growth_mb` what the build added to it. Run it alone (--benchmark_filter=Build) for `rss_mb`.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "categories/manage_categories.h"
#include "drawing/scene_drawing.h"
#include "engine/ui.h"
#include "main_scene.h"
#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/headless/null_renderer.h"
#include "session.h"

namespace sheetlens {
namespace {

constexpr ScreenSize kScreen{720, 1280};

enum class Drawn : std::uint8_t { Null, Gl };

// A data directory holding the two local copies, `count` categories, and the one picture they share.
std::filesystem::path CatalogCopies(int count) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("sheetlens-category-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        std::ifstream samples(std::filesystem::path(SHEETLENS_SAMPLES_DIR) / "markers.csv");
        std::string header;
        std::getline(samples, header);
        std::ofstream(dir / "markers.csv") << header << "\n";
    }
    std::ofstream categories(dir / "categories.csv");
    categories << R"("ID","Category","Description","ImageURL","DownloadButtonName","URLButtonName","URL")"
               << "\n";
    for (int id = 1; id <= count; ++id) {
        categories << '"' << id << "\",\"Category " << id << "\",\"The markers of category " << id
                   << ".\",\"http://127.0.0.1:9/content/categories/space.png\",\"Download\",\"Learn more\","
                   << "\"https://example.com/" << id << "\"\n";
    }
    std::filesystem::copy_file(std::filesystem::path(SHEETLENS_SAMPLES_DIR) / "content/categories/space.png",
                               dir / "space.png");
    return dir;
}

struct ListScene {
    std::unique_ptr<Session> runner;
    GlesRenderer* gl = nullptr;
    std::filesystem::path data;

    ListScene() = default;
    ListScene(ListScene&&) = default;
    ListScene& operator=(ListScene&&) = default;
    ~ListScene() {
        runner.reset();
        if (!data.empty()) {
            std::filesystem::remove_all(data);
        }
    }

    void Frame() {
        runner->engine().Tick(1.0 / 60);
        if (gl != nullptr) {
            gl->Finish();
        }
    }
};

// The main scene, started from the copies, once every item of the list is built and shown.
std::unique_ptr<ListScene> BuiltList(int count, Drawn drawn, std::string& error) {
    auto scene = std::make_unique<ListScene>();
    scene->data = CatalogCopies(count);
    std::unique_ptr<Renderer> renderer;
    if (drawn == Drawn::Gl) {
        auto made = MakeOffscreenRenderer(kScreen);
        if (!made) {
            error = "no GL context: " + made.error();
            return nullptr;
        }
        scene->gl = made->get();
        renderer = std::move(made).value();
    } else {
        renderer = std::make_unique<NullRenderer>(kScreen);
    }
    const nlohmann::json settings = {{"GetSpreadsheetData", {{"ReadLocalFromFile", true}}},
                                     {"app", {{"network", "off"}, {"dataDirectory", scene->data.string()}}}};
    auto created = Session::Create(settings, TrackerChoice::Scripted, DrawingChoice::Null);
    if (!created) {
        error = created.error();
        return nullptr;
    }
    scene->runner = std::move(created).value();
    Engine& engine = scene->runner->engine();
    // The benchmark's own renderer, drawing every frame, GL or null, so that both measure the draw list.
    engine.platform().renderer = std::move(renderer);
    engine.SetRenderer([](Engine& e) {
        Renderer& screen = *e.platform().renderer;
        screen.Submit(DrawScene(e, screen.Size()));
    });
    engine.SetSceneResourceStep(SceneResourceStep());
    const auto built = [&engine, count] {
        const auto* manager = engine.FindObjectOfType<ManageCategories>();
        if (manager == nullptr || engine.sceneName() != kMainSceneName ||
            static_cast<int>(manager->items().size()) != count) {
            return false;
        }
        const SceneObject* last = manager->items().back().get();
        return last != nullptr && last->activeSelf();
    };
    for (int frame = 0; frame < 6000 && !built(); ++frame) {
        scene->Frame();
    }
    if (!built()) {
        error = "the list was not built";
        return nullptr;
    }
    for (int frame = 0; frame < 10; ++frame) {  // textures uploaded, every wait over
        scene->Frame();
    }
    return scene;
}

// The process's resident memory in MB, from /proc.
double ResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void BM_CategoryListBuild(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const double before = ResidentMb();
        auto scene = std::make_unique<ListScene>();
        scene->data = CatalogCopies(count);
        const nlohmann::json settings = {
            {"GetSpreadsheetData", {{"ReadLocalFromFile", true}}},
            {"app", {{"network", "off"}, {"dataDirectory", scene->data.string()}}}};
        auto created = Session::Create(settings, TrackerChoice::Scripted, DrawingChoice::Null);
        if (!created) {
            state.SkipWithError(created.error().c_str());
            return;
        }
        scene->runner = std::move(created).value();
        Engine& engine = scene->runner->engine();
        const auto building = [&engine] {
            const auto* manager = engine.FindObjectOfType<ManageCategories>();
            return manager != nullptr && manager->IsBuildingList();
        };
        for (int frame = 0; frame < 6000 && !building(); ++frame) {
            scene->Frame();
        }
        state.ResumeTiming();
        using Seconds = std::chrono::duration<double>;
        const auto start = std::chrono::steady_clock::now();
        double worst = 0;
        int frames = 0;
        for (; frames < 1000000 && building(); ++frames) {
            const auto tickStart = std::chrono::steady_clock::now();
            scene->Frame();
            worst = std::max(worst, Seconds(std::chrono::steady_clock::now() - tickStart).count());
        }
        const double took = Seconds(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const auto* manager = engine.FindObjectOfType<ManageCategories>();
        if (manager == nullptr || static_cast<int>(manager->items().size()) != count) {
            state.SkipWithError("the list was not built");
            return;
        }
        state.counters["build_s"] = took;
        state.counters["frames"] = frames;
        state.counters["worst_frame_ms"] = worst * 1000;
        state.counters["rss_mb"] = ResidentMb();
        state.counters["rss_growth_mb"] = ResidentMb() - before;
        scene.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CategoryListBuild)
    ->ArgNames({"categories"})
    ->Arg(2)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Building a list of 10,000 decodes as many pictures: each scene is built once and kept for the runs.
ListScene* SharedList(int count, Drawn drawn, std::string& error) {
    static std::map<std::pair<int, Drawn>, std::unique_ptr<ListScene>> scenes;
    auto& scene = scenes[{count, drawn}];
    if (scene == nullptr) {
        scene = BuiltList(count, drawn, error);
    }
    return scene.get();
}

void BM_CategoryListFrame(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const auto drawn = static_cast<Drawn>(state.range(1));
    const bool scrolled = state.range(2) != 0;
    std::string error;
    ListScene* scene = SharedList(count, drawn, error);
    if (scene == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    Engine& engine = scene->runner->engine();
    auto* scroll = engine.Find("CategoryList")->GetComponent<ScrollRect>();
    scroll->offset = 0;
    scroll->Scroll(scrolled ? scroll->contentHeight * 0.5F : 0.0F);
    scene->Frame();
    for (auto _ : state) {
        scene->Frame();
    }
    state.counters["drawn"] = static_cast<double>(DrawScene(engine, kScreen).ui.size());
}
BENCHMARK(BM_CategoryListFrame)
    ->ArgNames({"categories", "gl", "scrolled"})
    ->Args({2, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({2, 1, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
