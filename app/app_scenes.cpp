/*
 * Builds the loading and decor scenes object by object and registers them with the engine along
 * with the main scene. Each registered builder first creates its objects and then applies the
 * settings file to them, so values from the file win over those set here. The main scene also gets
 * load steps that read its local tables ahead of its start. The three builders report settings
 * errors through one shared Status.
 */
#include "app_scenes.h"

#include "decor/airplane.h"
#include "decor/airplane_model.h"
#include "decor/fly_manager.h"
#include "decor/rotate.h"
#include "engine/camera.h"
#include "engine/ui.h"
#include "platform/storage_layout.h"
#include "presentation/model_view.h"
#include "shell/loading.h"
#include "shell/scene_loader.h"

namespace sheetlens {

namespace {

// A canvas covering the screen, laid out at the reference size.
SceneObject& ScreenCanvas(Engine& engine) {
    SceneObject& canvas = engine.CreateUiObject("Canvas");
    canvas.AddComponent<Canvas>();
    // Anchors in opposite corners with a zero sizeDelta tie the rectangle to its parent's edges,
    // so it follows the parent's size.
    canvas.rectTransform()->anchorMin = glm::vec2(0);
    canvas.rectTransform()->anchorMax = glm::vec2(1);
    canvas.rectTransform()->sizeDelta = glm::vec2(0);
    return canvas;
}

// `size` reference pixels, centred `offset` from the parent's centre (y up).
void PlaceCentred(SceneObject& object, glm::vec2 offset, glm::vec2 size) {
    object.rectTransform()->SetAnchoredPosition(offset);
    object.rectTransform()->sizeDelta = size;
}

}  // namespace

void BuildLoadingScene(Engine& engine) {
    SceneObject& canvas = ScreenCanvas(engine);
    auto& bar = engine.CreateUiObject("LoadingImage", &canvas).AddComponent<ImageView>();
    bar.fillAmount = 0;
    bar.color = glm::vec4(0.2F, 0.75F, 0.4F, 1);
    // Centred 200 below the middle, the bar spans x from -280 to 280 and y from -212 to -188 in
    // reference pixels.
    PlaceCentred(bar.gameObject(), {0, -200}, {560, 24});
    engine.CreateUiObject("LoadingEmblem", &canvas).AddComponent<Rotate>();
    auto& loading = engine.CreateObject("Loading").AddComponent<Vexlor::Loading>();
    // A plain pointer without ownership: the bar belongs to its scene object, which has to live as
    // long as Loading uses it.
    loading._loadingImage = &bar;
}

void BuildDecorScene(Engine& engine) {
    SceneObject& camera = engine.CreateObject("Camera");
    camera.AddComponent<Camera>();
    camera.transform().SetPosition(glm::vec3(0, 10, -24));
    camera.transform().LookAt(glm::vec3(0, 0, 14));

    // The airplanes' template: a small airplane at its final scale.
    SceneObject& airplane = engine.CreateTemplate("Airplane");
    airplane.AddComponent<ModelView>().asset = MakeAirplaneModel(glm::vec4(0.95F, 0.95F, 1.0F, 1.0F));
    airplane.AddComponent<Airplane>();
    airplane.transform().localScale = glm::vec3(0.3F);

    SceneObject& manager = engine.CreateObject("FlyManager");
    auto& fly = manager.AddComponent<FlyManager>();
    SceneObject& body = engine.CreateObject("MainBody", &manager);
    body.AddComponent<ModelView>().asset = MakeAirplaneModel(glm::vec4(0.9F, 0.3F, 0.2F, 1.0F), "MainBody");
    body.transform().localScale = glm::vec3(2);
    // FlyManager gets its body, template, parent and timer as plain pointers, so these objects
    // must exist before they are wired here and must stay alive while it uses them.
    fly.MainBody = &body;
    fly.AirplanePrefab = &airplane;
    fly.Parent = &engine.CreateObject("Airplanes").transform();

    SceneObject& canvas = ScreenCanvas(engine);
    fly.timer = &engine.CreateUiObject("Timer", &canvas).AddComponent<Label>();
    fly.timer->fontSize = 72;
    PlaceCentred(fly.timer->gameObject(), {0, 400}, {400, 120});
    SceneObject& back = engine.CreateUiObject("DecorBackButton", &canvas);
    // The button covers x from -325 to -155 and y from 542 to 618, up and to the left of the
    // timer. The caption below has the same size, so it fills the button.
    PlaceCentred(back, {-240, 580}, {170, 76});
    auto& load = back.AddComponent<LoadScene>();
    load.scene = kMainSceneName;
    // The listener holds a reference to the LoadScene on the same object, so that component must
    // keep its address for as long as the button can be clicked.
    back.AddComponent<Button>().AddListener([&load] { load.Load(); });
    SceneObject& caption = engine.CreateUiObject("Caption", &back);
    caption.AddComponent<Label>().text = "Back";
    PlaceCentred(caption, {0, 0}, {170, 76});
}

// The strings are the names the settings are registered under, so renaming one breaks existing
// settings files. The ranges keep speeds, times and distances from going negative, and the
// airplane count is capped at 10,000.
void AddShellAndDecorSettings(SettingsRegistry& registry) {
    registry.Register<Vexlor::Loading>("Loading").Field("nextScene", &Vexlor::Loading::nextScene);
    registry.Register<FlyManager>("FlyManager")
        .Field("mainSpeed", &FlyManager::mainSpeed, SettingsRegistry::kNonNegative)
        .Field("StartTimeFly", &FlyManager::StartTimeFly, SettingsRegistry::kNonNegative)
        .Field("ChangeWayInterval", &FlyManager::ChangeWayInterval, SettingsRegistry::kNonNegative)
        .Field("SpeedAirplanes", &FlyManager::SpeedAirplanes, SettingsRegistry::kNonNegative)
        .Field("BoomAirplaneSpeed", &FlyManager::BoomAirplaneSpeed, SettingsRegistry::kNonNegative)
        // Each airplane is a scene object of its own.
        .Field("CountAirplanes", &FlyManager::CountAirplanes, {.min = 0, .max = 10'000})
        .Field("RangeFly", &FlyManager::RangeFly, SettingsRegistry::kNonNegative);
}

std::vector<SceneLoadStep> MainSceneLoadSteps() {
    std::vector<SceneLoadStep> steps;
    for (const char* table : {"markers.csv", "categories.csv"}) {
        // The step captures a pointer to a string literal, which stays valid after the loop ends.
        // The path is worked out when the step runs, from the platform of the engine it is given.
        steps.emplace_back([table](Engine& engine, const SceneLoad&) {
            const Platform& platform = engine.platform();
            const std::string path = CachePath(ChooseDataDirectory(platform), table);
            // Read once here so that the loader's read at start comes from memory; a missing copy
            // (a first start) is simply not there to read.
            if (platform.files->Exists(path)) {
                (void)platform.files->ReadBytes(path);
            }
            // Returned whether or not the copy existed, so a first start gets through this step
            // like any other.
            return 1.0F;
        });
    }
    return steps;
}

void RegisterAppScenes(Engine& engine, const nlohmann::json& settings, AppScenes scenes,
                       std::shared_ptr<Status> error) {
    SettingsRegistry registry = MainSceneSettings();
    AddShellAndDecorSettings(registry);
    // Inside each build: components wake with the deployer's settings in place.
    auto apply = [registry, settings, error](Engine& e) {
        if (Status applied = registry.Apply(settings, e); !applied) {
            e.log().Error(applied.error());
            // A Status that tests true holds no error yet. Later failures are logged as well, but
            // the first one is kept.
            if (*error) {
                *error = applied;
            }
        }
    };
    engine.RegisterScene(kLoadingSceneName, [apply](Engine& e) {
        BuildLoadingScene(e);
        apply(e);
    });
    engine.RegisterScene(
        kMainSceneName,
        [apply, scenes](Engine& e) {
            BuildMainScene(e, scenes.main);
            apply(e);
        },
        MainSceneLoadSteps());
    engine.RegisterScene(kDecorSceneName, [apply](Engine& e) {
        BuildDecorScene(e);
        apply(e);
    });
}

}  // namespace sheetlens
