// The loading scene's bar and the scene-switching buttons.

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/ui.h"
#include "shell/loading.h"
#include "shell/scene_loader.h"
#include "shell_scene.h"

namespace sheetlens {
namespace {

class LoadingTest : public testing::ShellTest {
  protected:
    LoadingTest() {
        // A main scene with a step of four slices, as caches read at start would be.
        engine.RegisterScene(
            "DAVuvad", [](Engine& e) { e.CreateObject("Main"); },
            {[this](Engine&, const SceneLoad&) { return static_cast<float>(++slices) / 4; }});
        engine.RegisterScene("Loading", [this](Engine& e) {
            auto& loading = e.CreateObject("Loading").AddComponent<Vexlor::Loading>();
            loading._loadingImage = &e.CreateUiObject("LoadingBar").AddComponent<ImageView>();
            loading._loadingImage->fillAmount = 0;
            if (!next.empty()) {
                loading.nextScene = next;
            }
            e.CreateUiObject("Retry").AddComponent<SceneLoader>().SceneName = "DAVuvad";
        });
    }
    Vexlor::Loading& loading() { return *engine.FindObjectOfType<Vexlor::Loading>(); }
    float Fill() { return engine.Find("LoadingBar")->GetComponent<ImageView>()->fillAmount; }

    int slices = 0;
    std::string next;
};

TEST_F(LoadingTest, TheBarFollowsTheLoadInEveryFrameAndEndsFullAsTheMainSceneArrives) {
    engine.LoadScene("Loading");
    EXPECT_EQ(loading().nextScene, "DAVuvad");
    // Sampled where the renderer draws, after every component and task of the frame has run.
    std::vector<float> fills;
    std::vector<float> progress;
    engine.SetRenderer([&](Engine& e) {
        if (e.sceneName() == "Loading" && loading().load() != nullptr) {
            fills.push_back(Fill());
            progress.push_back(loading().load()->progress());
        }
    });
    EXPECT_TRUE(StepUntilScene("DAVuvad", 100));
    engine.SetRenderer({});
    EXPECT_EQ(fills, progress);
    ASSERT_GE(fills.size(), 7U) << "the start, the build, four slices and the activation take a frame each";
    EXPECT_EQ(fills.back(), 1.0F);
    EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end()));
    EXPECT_LT(fills[fills.size() - 2], 1.0F);
}

TEST_F(LoadingTest, AnUnknownSceneFailsWithItsErrorLineAndTheLoadingSceneStaysUsable) {
    next = "Nowhere";
    engine.LoadScene("Loading");
    Step(30);
    EXPECT_TRUE(logged->Contains("Scene 'Nowhere' couldn't be loaded because it is not registered"));
    EXPECT_EQ(engine.sceneName(), "Loading");
    EXPECT_EQ(Fill(), 0.0F) << "a failed load does not show a full bar";
    engine.FindObjectOfType<SceneLoader>()->OnClick();
    EXPECT_TRUE(StepUntilScene("DAVuvad"));
}

TEST_F(LoadingTest, SceneLoaderLogsItsLineAndLoadSceneLoadsSilently) {
    engine.RegisterScene(
        "A", [](Engine& e) { e.CreateObject("ToB").AddComponent<SceneLoader>().SceneName = "B"; });
    engine.RegisterScene("B", [](Engine& e) { e.CreateObject("ToA").AddComponent<LoadScene>().scene = "A"; });
    engine.LoadScene("A");
    Step();
    engine.FindObjectOfType<SceneLoader>()->OnClick();
    EXPECT_EQ(logged->Texts(), (std::vector<std::string>{"SceneLoading"}));
    EXPECT_TRUE(StepUntilScene("B"));
    engine.FindObjectOfType<LoadScene>()->Load();
    EXPECT_TRUE(StepUntilScene("A"));
    EXPECT_EQ(logged->Texts().size(), 1U);
}

}  // namespace
}  // namespace sheetlens
