/*
 * Checks how a progress value becomes percentage text and how the loading indicators' methods
 * change the visibility, bar values and labels of their widgets. The fixture builds a small canvas
 * on a simulated platform, assigns the widgets to the component and runs one frame, so set-up is
 * finished when a test body begins. Tests then call the component directly and read the widgets
 * back without ticking again, which means the effects they check are immediate. The link button
 * test also varies the dispatched link and the simulated network.
 */
#include "content_cache/manage_loaders.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/sim/sim_platform.h"
#include "presentation/parse_data.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

TEST(PercentageTextTest, CutsTowardsZero) {
    // Fractions are dropped, not rounded: 0.257 is 25.7 percent and reads 25%, and 0.999 stays at
    // 99% so that 100% appears for a full bar. A slightly negative value gives a plain 0% without
    // a minus sign. NaN has to be handled apart, because converting it to an integer is undefined
    // in C++.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0F, "0%"},   {0.257F, "25%"}, {0.25F, "25%"},
        {0.5F, "50%"},  {0.75F, "75%"},  {0.999F, "99%"},
        {1.0F, "100%"}, {-0.005F, "0%"}, {std::numeric_limits<float>::quiet_NaN(), "0%"},
    };
    for (const auto& [progress, text] : cases) {
        EXPECT_EQ(manageLoaders::PercentageText(progress), text) << progress;
    }
}

// The indicators of the AR view with every widget in place and content dispatch beside them.
class ManageLoadersTest : public ::testing::Test {
  protected:
    ManageLoadersTest()
        : sim(MakeSimPlatform(dir.str())), network(sim.network), engine(std::move(sim.platform)) {
        // The scope lasts until the constructor returns, so it covers both the creation of the
        // objects and the assignment of the component's fields below.
        Engine::SceneBuildScope build(engine);
        SceneObject& canvas = engine.CreateUiObject("Canvas");
        triangle = &engine.CreateUiObject("TriangleLoader", &canvas);
        assetLoader = &engine.CreateUiObject("AssetBundleLoader", &canvas);
        assetSlider = &engine.CreateUiObject("AssetBundleSlider", &canvas).AddComponent<ProgressBar>();
        contentSlider = &engine.CreateUiObject("ContentSlider", &canvas).AddComponent<ProgressBar>();
        // The cache bar and its label are children of this panel, while the content widgets hang
        // directly on the canvas.
        cachePanel = &engine.CreateUiObject("CachePanel", &canvas);
        cacheSlider = &engine.CreateUiObject("CacheSlider", cachePanel).AddComponent<ProgressBar>();
        loadText = &engine.CreateUiObject("LoadPercentageText", &canvas).AddComponent<Label>();
        cacheText = &engine.CreateUiObject("CachePercentageText", cachePanel).AddComponent<Label>();
        linkButton = &engine.CreateUiObject("LinkButton", &canvas);
        // Not assigned to the component below; the component has to find it by itself during
        // set-up.
        dispatch = &engine.CreateObject("parseData").AddComponent<parseData>();

        loaders = &engine.CreateObject("manageLoaders").AddComponent<manageLoaders>();
        loaders->TriangleLoader = triangle;
        loaders->AssetBundleLoader = assetLoader;
        loaders->AssetBundleSlider = assetSlider;
        loaders->ContentSlider = contentSlider;
        loaders->CacheSlider = cacheSlider;
        loaders->LoadPercentageText = loadText;
        loaders->CachePercentageText = cacheText;
        loaders->CachePanel = cachePanel;
        loaders->LinkButton = linkButton;
    }
    // Runs before the members are destroyed, so the scene is unloaded while the engine and the
    // directory still exist.
    ~ManageLoadersTest() override { engine.UnloadScene(); }

    void SetUp() override { engine.Tick(1.0 / 60); }

    // Members are initialized in this order: the directory must exist before its path is passed to
    // the simulated platform, and the network pointer is copied out before the platform is moved
    // into the engine.
    testing::TempDir dir;
    SimPlatform sim;
    SimNetwork* network;
    Engine engine;
    SceneObject* triangle;
    SceneObject* assetLoader;
    ProgressBar* assetSlider;
    ProgressBar* contentSlider;
    SceneObject* cachePanel;
    ProgressBar* cacheSlider;
    Label* loadText;
    Label* cacheText;
    SceneObject* linkButton;
    parseData* dispatch;
    manageLoaders* loaders;
};

TEST_F(ManageLoadersTest, SetUpFindsDispatchAndHidesOnlyTheCachePanel) {
    EXPECT_EQ(loaders->parseData, dispatch);
    EXPECT_FALSE(cachePanel->activeSelf());
    EXPECT_TRUE(triangle->activeSelf());
    EXPECT_TRUE(linkButton->activeSelf());
}

TEST_F(ManageLoadersTest, CacheProgressLeavesTheContentBarAlone) {
    // A distinct value goes into the content bar first, so a cache update that leaked into it
    // would show up as 0.5 and 50%.
    loaders->ContentProgress(0.999F);
    loaders->LoadingCache(0.5F);

    EXPECT_FLOAT_EQ(cacheSlider->value(), 0.5F);
    EXPECT_EQ(cacheText->text, "50%");
    EXPECT_FLOAT_EQ(contentSlider->value(), 0.999F);
    EXPECT_EQ(loadText->text, "99%");
}

TEST_F(ManageLoadersTest, HidingTheBusyIndicatorEmptiesTheContentBar) {
    loaders->TurnOnTriangleLoader(true);
    EXPECT_TRUE(triangle->activeSelf());
    EXPECT_TRUE(contentSlider->gameObject().activeSelf());
    // Moves the bar off zero, so the zero checked below can only come from hiding.
    loaders->ContentProgress(0.4F);

    loaders->TurnOnTriangleLoader(false);

    EXPECT_FALSE(triangle->activeSelf());
    EXPECT_FALSE(contentSlider->gameObject().activeSelf());
    EXPECT_FLOAT_EQ(contentSlider->value(), 0.0F);
    EXPECT_EQ(loadText->text, "0%");
}

TEST_F(ManageLoadersTest, AssetPackageProgressDrivesBothBarsAndHidingResetsBoth) {
    loaders->TurnOnTriangleAssetBundleLoader(true);
    EXPECT_TRUE(assetLoader->activeSelf());
    loaders->AssetBundleLoadingProgress(0.62F);
    EXPECT_FLOAT_EQ(assetSlider->value(), 0.62F);
    EXPECT_FLOAT_EQ(contentSlider->value(), 0.62F);
    EXPECT_EQ(loadText->text, "62%");

    // This one call hides the triangle and the content bar as well as the package loader, and it
    // resets both bars and the label.
    loaders->TurnOnTriangleAssetBundleLoader(false);

    EXPECT_FALSE(triangle->activeSelf());
    EXPECT_FALSE(assetLoader->activeSelf());
    EXPECT_FALSE(contentSlider->gameObject().activeSelf());
    EXPECT_FLOAT_EQ(assetSlider->value(), 0.0F);
    EXPECT_FLOAT_EQ(contentSlider->value(), 0.0F);
    EXPECT_EQ(loadText->text, "0%");
}

TEST_F(ManageLoadersTest, APopupDuringAPictureDownloadHidesTheBarAndLaterProgressDoesNotShowIt) {
    loaders->TurnOnTriangleLoader(true);
    loaders->ContentProgress(0.3F);

    loaders->TurnOnTriangleAssetBundleLoader(false);
    // Progress still reaches the bar's value and the label while the bar is hidden; it does not
    // switch the bar on again.
    loaders->ContentProgress(0.6F);

    EXPECT_FALSE(triangle->activeSelf());
    EXPECT_FALSE(contentSlider->gameObject().activeSelf());
    EXPECT_FLOAT_EQ(contentSlider->value(), 0.6F);
    EXPECT_EQ(loadText->text, "60%");
}

TEST_F(ManageLoadersTest, TheLinkButtonFollowsTheLinkAndIsKeptAsItWasOffline) {
    struct Case {
        std::string link;
        bool reachable;
        bool shownBefore;
        bool shownAfter;
    };
    // An empty link hides the button whatever the network says. A link shows it when the network
    // is reachable. The last two rows differ only in the earlier visibility, which shows that
    // offline the button is left untouched.
    const std::vector<Case> cases = {
        {"", true, true, false},
        {"", false, true, false},
        {"https://example.org", true, false, true},
        {"https://example.org", false, false, false},
        {"https://example.org", false, true, true},
    };
    for (const Case& c : cases) {
        dispatch->dataList.link = c.link;
        network->Set(c.reachable);
        linkButton->SetActive(c.shownBefore);

        loaders->CheckLinkButtonStatus();

        EXPECT_EQ(linkButton->activeSelf(), c.shownAfter)
            << "link '" << c.link << "' reachable " << c.reachable << " shown before " << c.shownBefore;
    }
}

TEST_F(ManageLoadersTest, UnloadingHidesTheLinkButton) {
    loaders->UnloadLinkButton();
    EXPECT_FALSE(linkButton->activeSelf());
}

}  // namespace
}  // namespace sheetlens
