// Content dispatch in the assembled main scene, on the sim platform: which presenters a description
// starts, in which order, and what a full unload leaves.

#include <gtest/gtest.h>

#include "engine/ui.h"
#include "main_scene.h"
#include "platform/sim/sim_platform.h"
#include "presentation/manage_website.h"
#include "presentation/parse_data.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Runs the assembled main scene against a simulated network, downloads and asset packages, and
// judges a dispatch by the log, the started downloads and the scene objects. The fixture moves the
// platform into the engine but keeps sim, whose handles let a test switch the network and script
// responses while the engine runs. One tick follows the scene load before the dispatcher is looked
// up; the tests then hand it rows directly. TearDown unloads the scene while the engine, sim and
// the temporary folder still exist.
class DispatchSceneTest : public ::testing::Test {
  protected:
    DispatchSceneTest() : sim(MakeSimPlatform(dir.str())), engine(std::move(sim.platform)) {
        engine.log().AddSink(logged);
        engine.RegisterScene(kMainSceneName, [](Engine& e) {
            BuildMainScene(e, MainSceneOptions{e.platform().tracker.get()});
        });
        sim.network->Set(false);  // keeps the catalog loader at its start-up panel
        engine.LoadScene(kMainSceneName);
        engine.Tick(1.0 / 60);
        dispatch = engine.FindObjectOfType<parseData>();
    }
    void TearDown() override { engine.UnloadScene(); }
    // Searches inactive objects too, but gives false both for a hidden object and for a name that
    // is not in the scene.
    bool Active(const char* name) {
        SceneObject* object = engine.Find(name, IncludeInactive::Yes);
        return object != nullptr && object->activeInHierarchy();
    }

    testing::TempDir dir;
    // Must stay declared before engine, whose initialiser moves the platform out of it.
    SimPlatform sim;
    Engine engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    parseData* dispatch = nullptr;
};

TEST_F(DispatchSceneTest, ARowWithEveryContentStartsVideoThenPictureThenAudioThenModel) {
    ASSERT_NE(dispatch, nullptr);
    sim.network->Set(true);
    for (const char* url : {"https://h/clip.mp4", "https://h/picture.png", "https://h/song.mp3"}) {
        SimResponse pending = SimResponse::Text("x");
        // Keeps the response pending well past the three ticks below, so that unloadAll finds
        // downloads still running and the zero count after it means something.
        pending.pumpsUntilDone = 1000;
        sim.downloads->Script(url, pending);
    }
    MarkerRowContent row;
    row.VideoURL = "https://h/clip.mp4";
    row.ImageURL = "https://h/picture.png";
    row.AudioURL = "https://h/song.mp3";
    row.AssetBundleURL = "https://h/model";
    row.Link = "https://example.com";
    dispatch->parseSpreadsheetMetadata(row);
    for (int i = 0; i < 3; ++i) {
        engine.Tick(1.0 / 60);
    }

    const auto& started = sim.downloads->StartedUrls();
    // Stops the test here if fewer than two downloads began, because the next lines index the
    // list.
    ASSERT_GE(started.size(), 2U);
    EXPECT_EQ(started[0], "https://h/clip.mp4");
    EXPECT_EQ(started[1], "https://h/picture.png");
    // The audio waits for the video, which plays it first; the model goes to the package cache.
    EXPECT_EQ(std::count(started.begin(), started.end(), "https://h/song.mp3"), 0);
    EXPECT_EQ(logged->Count("Get Music..."), 1);
    EXPECT_FALSE(sim.assetPackages->Calls().empty());
    EXPECT_EQ(engine.FindObjectOfType<manageWebsite>()->URL, "https://example.com");
    EXPECT_LT(logged->IndexOf("STARTED parseSpreadsheetMetadata"),
              logged->IndexOf("<color=red> Unload All </color>"));
    EXPECT_EQ(logged->Count("Error - UNDEFINED BEHAVIOUR"), 0);

    dispatch->unloadAll();
    EXPECT_EQ(sim.downloads->RunningCount(), 0U);  // every presenter's download was abandoned
    EXPECT_FALSE(Active("ImagePlane"));
    EXPECT_FALSE(Active("VideoPlane"));
    EXPECT_FALSE(Active("LinkButton"));
}

TEST_F(DispatchSceneTest, ALinkOnlyRowShowsNothingAndRepeatDownloadDispatchesItAgain) {
    dispatch->RepeatDownload();  // nothing dispatched yet: nothing happens
    EXPECT_EQ(logged->Count("<color=red> Unload All </color>"), 0);

    MarkerRowContent row;
    row.Link = "https://example.com/only";
    dispatch->parseSpreadsheetMetadata(row);
    // A link alone does not count as content: the dispatch logs the error and the button stays
    // hidden although Link is set.
    EXPECT_EQ(logged->Count("Error - UNDEFINED BEHAVIOUR"), 1);
    EXPECT_FALSE(Active("LinkButton"));
    // The row was remembered although it showed nothing, so both counts go from 1 to 2.
    dispatch->RepeatDownload();
    EXPECT_EQ(logged->Count("Error - UNDEFINED BEHAVIOUR"), 2);
    EXPECT_EQ(logged->Count("STARTED parseSpreadsheetMetadata"), 2);

    dispatch->parseMetadata("[not an object]");
    EXPECT_EQ(logged->CountContaining("Metadata is not a content description"), 1);
    EXPECT_TRUE(dispatch->cloud);
}

}  // namespace
}  // namespace sheetlens
