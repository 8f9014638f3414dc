/*
 * Drives recognised cloud targets through a simulated platform, frame by frame. After one Step()
 * for set-up, a test hands in a target with Recognise(), may show it on the scripted tracker, and
 * steps again. Within that one tick the target gets an object named after its uid, is loaded into
 * the tracker and, if shown, has its metadata decoded and passed to parseData. The checks read the
 * log, the scene objects and the dispatcher's fields.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/metadata.h"
#include "platform/sim/sim_platform.h"
#include "presentation/parse_data.h"
#include "support/temp_dir.h"
#include "tracking/cloud_recognition_behaviour.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {
namespace {

constexpr double kFrame = 1.0 / 60;

// A content description and its Base64 form.
constexpr const char* kCardJson =
    R"({"image": {"url": "https://cdn.example/card.png"}, "link": "https://example.org/"})";
constexpr const char* kCardBase64 =
    "eyJpbWFnZSI6IHsidXJsIjogImh0dHBzOi8vY2RuLmV4YW1wbGUvY2FyZC5wbmcifSwgImxpbmsiOiAiaHR0cHM6Ly9leGFtcGxl"
    "Lm9yZy8ifQ==";

// The recognition component first in the scene, then dispatch and the tracker component, so that a
// target recognised in a frame can be found in that same frame.
class CloudRecognitionTest : public ::testing::Test {
  protected:
    // Members initialise in declaration order: `dir` first because `sim` needs its path, and the
    // engine after the two raw pointers because it takes sim.platform by move. The pointers let
    // the tests go on scripting the tracker and the recognition that the engine then holds.
    CloudRecognitionTest()
        : sim(MakeSimPlatform(dir.str())),
          tracker(sim.tracker),
          recognition(sim.cloudRecognition),
          engine(std::move(sim.platform)) {
        engine.log().AddSink(logged);
        // Both hooks turn an unplanned call into a test failure, so the tests need not check for
        // its absence one by one.
        sim.downloads->SetUnscriptedHook(
            [](const std::string& url) { ADD_FAILURE() << "unscripted " << url; });
        tracker->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });

        Engine::SceneBuildScope build(engine);
        engine.CreateObject("CloudRecognition").AddComponent<CloudRecognitionBehaviour>();
        dispatch = &engine.CreateObject("parseData").AddComponent<parseData>();
        engine.CreateObject("ImageTracker").AddComponent<ImageTrackerBehaviour>().tracker = tracker;
        content = &engine.CreateObject("ARContent");
        dispatch->ARContent = &content->transform();
    }
    // Runs before the fixture's members are destroyed, so the scene ends while the engine, the
    // simulation and the log still exist.
    void TearDown() override { engine.UnloadScene(); }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(kFrame);
        }
    }

    ImageTargetParameters Recognised(std::string uid, std::string name, std::string metadata) {
        ImageTargetParameters parameters;
        // 4 by 4 pixels of 4 bytes each make 64 bytes, all 0xFF: an opaque white picture.
        parameters.image = Image{4, 4, PixelFormat::Rgba8, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF)};
        parameters.uid = std::move(uid);
        parameters.name = std::move(name);
        parameters.metadata = std::move(metadata);
        parameters.scale = 0.3F;
        return parameters;
    }

    testing::TempDir dir;
    SimPlatform sim;
    ScriptedTracker* tracker;
    SimCloudRecognition* recognition;
    Engine engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    parseData* dispatch = nullptr;
    SceneObject* content = nullptr;
};

TEST_F(CloudRecognitionTest, EachRecognisedTargetGetsAnObjectNamedAfterItsUidWithALoadedController) {
    Step();  // set-up
    ASSERT_TRUE(recognition->Recognise(Recognised("uid-1", "card", kCardBase64)));
    ASSERT_TRUE(recognition->Recognise(Recognised("uid-2", "flyer", kCardBase64)));
    Step();

    // The tracker knows the targets by their names, the scene by their uids.
    EXPECT_EQ(tracker->LoadedNames(), (std::vector<std::string>{"card", "flyer"}));
    SceneObject* object = engine.Find("uid-1");
    ASSERT_NE(object, nullptr);
    const auto* controller = object->GetComponent<ImageTargetController>();
    ASSERT_NE(controller, nullptr);
    // A cloud target carries no Metadata component, unlike targets generated from spreadsheet
    // rows.
    EXPECT_EQ(object->GetComponent<Metadata>(), nullptr);
    EXPECT_EQ(controller->targetType, TargetType::Cloud);
    EXPECT_EQ(controller->TargetSize, 0.3F);
    EXPECT_EQ(controller->ImageTracker, &recognition->Tracker());
    EXPECT_TRUE(tracker->IsRegistered(*controller));
    ASSERT_NE(controller->targetImage, nullptr);
    EXPECT_EQ(controller->targetImage->width, 4);

    Step();  // the controller's set-up takes the engine target's name and reads nothing
    EXPECT_EQ(controller->TargetName, "card");
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_NE(engine.Find("uid-2"), nullptr);
}

TEST_F(CloudRecognitionTest, ATargetFoundInTheFrameItIsRecognisedDispatchesItsMetadataJson) {
    Step();
    ASSERT_TRUE(recognition->Recognise(Recognised("uid-1", "card", kCardBase64)));
    // The name is shown before the tick that loads the target, so recognition and finding fall
    // into the same frame.
    tracker->Show("card");
    Step();

    EXPECT_TRUE(logged->Contains("<color=red>TRACKER RECOGNIZED:</color>uid-1"));
    EXPECT_TRUE(logged->Contains(std::string("METADATA DECODED: ") + kCardJson));
    EXPECT_TRUE(dispatch->cloud);
    EXPECT_EQ(dispatch->tempRepeatMetadataCloud, kCardJson);
    EXPECT_EQ(dispatch->dataList.image.url, "https://cdn.example/card.png");
    // The one content object moves below whichever target was found.
    EXPECT_EQ(content->parent(), engine.Find("uid-1"));

    tracker->Hide("card");
    Step();
    EXPECT_TRUE(logged->Contains("[Orbitag] OnLost targtet name: card"));
    // Losing the target deactivates its object, so the lookup has to include inactive ones.
    EXPECT_FALSE(engine.Find("uid-1", IncludeInactive::Yes)->activeSelf());
}

TEST_F(CloudRecognitionTest, MetadataThatIsNotBase64IsReportedAndNothingIsDispatched) {
    Step();
    // Plain JSON serves as the bad input: braces, quotes and the colon lie outside the Base64
    // alphabet.
    ASSERT_TRUE(recognition->Recognise(Recognised("uid-1", "card", "{\"image\": {}}")));
    tracker->Show("card");
    Step();

    EXPECT_EQ(logged->CountContaining("Metadata of target card couldn't be decoded: not Base64"), 1);
    EXPECT_EQ(logged->CountContaining("METADATA DECODED"), 0);
    EXPECT_FALSE(dispatch->cloud);
    // Only the dispatch is dropped; the target still gets its object, which stays active.
    EXPECT_TRUE(engine.Find("uid-1")->activeSelf());
}

}  // namespace
}  // namespace sheetlens
