// A frame's drawing at 720x1280 on the off-screen GL renderer: the category details panel with its
// progress bar, and the AR view (camera picture plus a picture plane), each against a bare full-screen
// textured quad on the same renderer in the same run. A frame is the draw list built from the scene,
// drawn, and waited for on the GPU. `uploads` counts texture uploads per frame: 0 where nothing changed.

#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "drawing/scene_drawing.h"
#include "engine/ui.h"
#include "main_scene.h"
#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/headless/synthetic_camera_source.h"
#include "session.h"
#include "tracking/ar_camera.h"

namespace sheetlens {
namespace {

constexpr ScreenSize kScreen{720, 1280};

// One renderer for every benchmark, so they compare on the same context.
GlesRenderer* SharedRenderer() {
    static std::unique_ptr<GlesRenderer> renderer = [] {
        auto made = MakeOffscreenRenderer(kScreen);
        return made ? std::move(made).value() : nullptr;
    }();
    return renderer.get();
}

std::shared_ptr<Texture> CameraPicture() {
    auto texture = std::make_shared<Texture>();
    texture->Replace(ProceduralBackground(3, 640, 480));
    return texture;
}

void Measure(benchmark::State& state, GlesRenderer& renderer, const std::function<DrawList()>& build) {
    renderer.Submit(build());
    renderer.RenderFrame();
    renderer.Finish();
    const std::uint64_t uploads = renderer.Stats().textureUploads;
    for (auto _ : state) {
        renderer.Submit(build());
        renderer.RenderFrame();
        renderer.Finish();
    }
    state.counters["uploads"] = benchmark::Counter(
        static_cast<double>(renderer.Stats().textureUploads - uploads), benchmark::Counter::kAvgIterations);
}

void BM_BareTexturedQuad(benchmark::State& state) {
    GlesRenderer* renderer = SharedRenderer();
    if (renderer == nullptr) {
        state.SkipWithError("no GL context");
        return;
    }
    DrawList list;
    list.background = CameraPicture();
    Measure(state, *renderer, [&list] { return list; });
}
BENCHMARK(BM_BareTexturedQuad)->Unit(benchmark::kMillisecond);

// The main scene without a catalog (the network is off), the details panel opened by hand.
std::unique_ptr<Session> DetailsScene() {
    nlohmann::json settings = {
        {"app", {{"network", "off"}, {"dataDirectory", "/tmp/sheetlens-render-bench"}}}};
    auto created = Session::Create(settings);
    if (!created) {
        return nullptr;
    }
    Engine& engine = (*created)->engine();
    // The run starts in the loading scene, which hands over to the main scene.
    for (int frame = 0; frame < 600 && engine.sceneName() != kMainSceneName; ++frame) {
        engine.Tick(1.0 / 60);
    }
    engine.Tick(1.0 / 60);
    if (engine.Find("CategoryDetails", IncludeInactive::Yes) == nullptr) {
        return nullptr;
    }
    for (const char* hidden : {"CategorySelectionPanel", "VexlorPanel", "CachePanel", "NoInternetConnection",
                               "WorkWithoutInternet"}) {
        if (SceneObject* object = engine.Find(hidden, IncludeInactive::Yes)) {
            object->SetActive(false);
        }
    }
    engine.Find("CategoryDetails", IncludeInactive::Yes)->SetActive(true);
    engine.Find("CategoryDetailTitle")->GetComponent<Label>()->text = "Space";
    engine.Find("CategoryDetailDescription")->GetComponent<Label>()->text =
        "Astronauts, rockets and the Moon: three markers that bring space flight to the table.";
    engine.Find("CategoryDetailImage")->GetComponent<ImageView>()->picture =
        Picture::FromTexture(CameraPicture());
    SceneObject* bar = engine.Find("LoaderPercentageSlider", IncludeInactive::Yes);
    bar->SetActive(true);
    bar->GetComponent<ProgressBar>()->SetValue(0.4F);
    return std::move(created).value();
}

void BM_CategoryDetailsWithProgressBar(benchmark::State& state) {
    GlesRenderer* renderer = SharedRenderer();
    auto scene = DetailsScene();
    if (renderer == nullptr || scene == nullptr) {
        state.SkipWithError("no GL context or no scene");
        return;
    }
    Engine& engine = scene->engine();
    Measure(state, *renderer, [&engine] { return DrawScene(engine, kScreen); });
}
BENCHMARK(BM_CategoryDetailsWithProgressBar)->Unit(benchmark::kMillisecond);

void BM_ArViewWithCameraPictureAndPicturePlane(benchmark::State& state) {
    GlesRenderer* renderer = SharedRenderer();
    if (renderer == nullptr) {
        state.SkipWithError("no GL context");
        return;
    }
    Engine engine{Platform{}};
    engine.CreateObject("ARCamera").AddComponent<ARCameraView>().ShowFrame(ProceduralBackground(3, 640, 480));
    SceneObject& target = engine.CreateObject("Target");
    target.transform().localPosition = {0, 0, 2};
    SceneObject& content = engine.CreateObject("ARContent", &target);
    content.transform().SetLocalEulerAngles({-90, 0, 0});
    SceneObject& plane = engine.CreateUiObject("ImagePlane", &content);
    auto texture = std::make_shared<Texture>();
    texture->Replace(ProceduralMarker(5, 512, 512));
    plane.AddComponent<ImageView>().picture = Picture::FromTexture(texture);
    Measure(state, *renderer, [&engine] { return DrawScene(engine, kScreen); });
    engine.UnloadScene();
}
BENCHMARK(BM_ArViewWithCameraPictureAndPicturePlane)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
