/*
 * Builds a small canvas in a simulated engine and checks two behaviours: a popup that hides and
 * resets the loading indicators when it is set up or raised, and a backdrop that is shown and
 * hidden together with its panel. The fixture leaves the indicators part-way through a load, then
 * runs one frame so that set-up happens before a test body starts. The tests then act on the
 * components directly and read the resulting active flags, texts and bar values.
 */
#include "categories/popup_control.h"

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "content_cache/manage_loaders.h"
#include "engine/ui.h"
#include "platform/sim/sim_platform.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Must stay the first base of the fixture: bases are constructed in order, so the directory and
// the simulated platform exist before EngineTest takes the platform, and they outlive it on
// destruction.
struct PopupServices {
    testing::TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
};

// The message window and a panel with its backdrop, beside the loading indicators as a 3D asset load
// leaves them: loaders shown, bars part-filled.
class PopupControlTest : protected PopupServices, public testing::EngineTest {
  protected:
    PopupControlTest() : EngineTest(std::move(sim.platform)) {
        Build();
        Step();  // set-up
    }

    void Build() {
        // The scope closes when this function returns, before the first Step, so the references
        // below are wired by the time set-up runs.
        Engine::SceneBuildScope build(engine);
        SceneObject& canvas = engine.CreateUiObject("Canvas");
        busy = &engine.CreateUiObject("TriangleLoader", &canvas);
        assetLoader = &engine.CreateUiObject("AssetBundleLoader", &canvas);
        loaders = &engine.CreateObject("manageLoaders").AddComponent<manageLoaders>();
        loaders->TriangleLoader = busy;
        loaders->AssetBundleLoader = assetLoader;
        loaders->AssetBundleSlider =
            &engine.CreateUiObject("AssetBundleSlider", &canvas).AddComponent<ProgressBar>();
        loaders->ContentSlider = &engine.CreateUiObject("ContentSlider", &canvas).AddComponent<ProgressBar>();
        loaders->LoadPercentageText =
            &engine.CreateUiObject("LoadPercentageText", &canvas).AddComponent<Label>();
        // A bar at 0.7 makes the later reset to 0 visible; an untouched bar would pass the same
        // check.
        loaders->AssetBundleLoadingProgress(0.7F);

        window = &engine.CreateUiObject("PopupWindow", &canvas);
        window->SetActive(false);
        popup = &engine.CreateUiObject("PopupControl").AddComponent<PopupControl>();
        popup->PopupWindow = window;
        popup->headingText = &engine.CreateUiObject("Heading", window).AddComponent<Label>();
        popup->bodyText = &engine.CreateUiObject("Body", window).AddComponent<Label>();

        panelParent = &engine.CreateUiObject("Panels", &canvas);
        panel = &engine.CreateUiObject("CategoryDetails", panelParent);
        backdrop = &engine.CreateUiObject("SemiTransparentPanel", &canvas);
        // Starts hidden, so finding it active after set-up shows that the follower turned it on.
        backdrop->SetActive(false);
        follower = &panel->AddComponent<OnEnableDisable>();
        follower->SemiTransparentPanel = backdrop;
    }

    void ExpectLoadersHiddenAndReset() const {
        EXPECT_FALSE(busy->activeSelf());
        EXPECT_FALSE(assetLoader->activeSelf());
        EXPECT_FALSE(loaders->ContentSlider->gameObject().activeSelf());
        EXPECT_EQ(loaders->AssetBundleSlider->value(), 0);
        EXPECT_EQ(loaders->ContentSlider->value(), 0);
        EXPECT_EQ(loaders->LoadPercentageText->text, "0%");
    }

    SceneObject* busy = nullptr;
    SceneObject* assetLoader = nullptr;
    SceneObject* window = nullptr;
    SceneObject* panelParent = nullptr;
    SceneObject* panel = nullptr;
    SceneObject* backdrop = nullptr;
    manageLoaders* loaders = nullptr;
    PopupControl* popup = nullptr;
    OnEnableDisable* follower = nullptr;
};

TEST_F(PopupControlTest, SetUpFindsTheLoadersAndHidesThemWithoutShowingTheWindow) {
    // Build never assigns this field, so set-up itself must have found the component in the scene.
    EXPECT_EQ(popup->manageLoaders, loaders);
    ExpectLoadersHiddenAndReset();
    EXPECT_FALSE(window->activeSelf());
}

TEST_F(PopupControlTest, RaisingThePopupWhileAnAssetLoadsTakesTheLoadersPlace) {
    // Set-up has already hidden the loaders, so they are brought back with the bar at 0.4 to give
    // the popup something to clear.
    loaders->TurnOnTriangleAssetBundleLoader(true);
    loaders->AssetBundleLoadingProgress(0.4F);
    popup->PopupTurnOn("NO MODEL", "Model was not downloaded");

    EXPECT_TRUE(window->activeSelf());
    EXPECT_EQ(popup->headingText->text, "NO MODEL");
    EXPECT_EQ(popup->bodyText->text, "Model was not downloaded");
    ExpectLoadersHiddenAndReset();
}

TEST_F(PopupControlTest, RaisingItAgainReplacesTheTextsAndTheWindowStays) {
    popup->PopupTurnOn("NO MODEL", "Model was not downloaded");
    popup->PopupTurnOn("Offline", "Connect and try again");
    Step();
    EXPECT_TRUE(window->activeSelf());
    EXPECT_EQ(popup->headingText->text, "Offline");
    EXPECT_EQ(popup->bodyText->text, "Connect and try again");
}

TEST_F(PopupControlTest, TheBackdropFollowsItsPanelWhoeverShowedItLast) {
    EXPECT_TRUE(backdrop->activeSelf());  // the panel was shown when the scene started

    // The three ways differ in what changes: the panel's own flag, only an ancestor's flag, or the
    // component's enabled state while the panel stays active. The backdrop has to react to each
    // alike.
    const struct {
        const char* name;
        std::function<void(bool)> show;
    } ways[] = {
        {"the panel", [this](bool shown) { panel->SetActive(shown); }},
        {"its parent", [this](bool shown) { panelParent->SetActive(shown); }},
        {"the component", [this](bool shown) { follower->SetEnabled(shown); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.show(false);
        EXPECT_FALSE(backdrop->activeSelf());
        way.show(true);
        EXPECT_TRUE(backdrop->activeSelf());

        backdrop->SetActive(false);  // hidden by something else: the panel's next showing brings it back
        way.show(false);
        way.show(true);
        EXPECT_TRUE(backdrop->activeSelf());

        // The panel is hidden first, so forcing the backdrop on puts the two out of step. Only a
        // full show and hide then proves that hiding acts on the backdrop's real state, not on a
        // remembered one.
        way.show(false);
        backdrop->SetActive(true);  // shown by something else: the panel's next hiding takes it away
        way.show(true);
        way.show(false);
        EXPECT_FALSE(backdrop->activeSelf());
        // Leaves the panel shown, which is the state the next way starts from.
        way.show(true);
    }
}

}  // namespace
}  // namespace sheetlens
