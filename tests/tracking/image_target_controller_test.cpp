/*
 * Follows image targets through their life on a simulated platform: a picture or data file is
 * read, built into a target, loaded into the tracker, found, followed, lost and destroyed. A
 * fixture wires one engine, one dispatch object and one content root, and the tests steer it by
 * scripting file reads and by showing or hiding markers. Nothing scripted takes effect until the
 * next engine tick, so each test arranges first, steps, and then checks object state and the
 * captured log. The log also serves as the record of order between dispatch, found and lost. A
 * separate table at the end checks the metadata text decoder without a scene.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "catalog/metadata.h"
#include "engine/math.h"
#include "platform/sim/sim_platform.h"
#include "platform/storage_layout.h"
#include "presentation/parse_data.h"
#include "support/temp_dir.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"
#include "tracking/shared_image_targets.h"

namespace sheetlens {
namespace {

// Seconds per tick. Tests count whole frames, so they depend on how many ticks pass and not on the
// clock.
constexpr double kFrame = 1.0 / 60;

// A content description and its Base64 form.
constexpr const char* kCardJson =
    R"({"image": {"url": "https://cdn.example/card.png"}, "link": "https://example.org/"})";
// Must stay the exact encoding of kCardJson, spaces included: the metadata test compares the
// decoded text with that constant, so the two change together.
constexpr const char* kCardBase64 =
    "eyJpbWFnZSI6IHsidXJsIjogImh0dHBzOi8vY2RuLmV4YW1wbGUvY2FyZC5wbmcifSwgImxpbmsiOiAiaHR0cHM6Ly9leGFtcGxl"
    "Lm9yZy8ifQ==";

// The scene around image targets: dispatch with its content root and the tracker component, on the sim
// platform. Downloads, the scripted tracker and the tracking engine fail the test on anything unscripted
// unless a test says otherwise.
class ImageTargetControllerTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, not the order listed here: the
    // directory exists before the platform that uses it, and the sim pointers are set before the
    // platform is moved into the engine.
    ImageTargetControllerTest()
        : sim(MakeSimPlatform(dir.str())),
          downloads(sim.downloads),
          tracking(sim.tracking),
          tracker(sim.tracker),
          engine(std::move(sim.platform)) {
        // The log sink is declared after the engine, so it does not exist yet while the engine is
        // being constructed and can be attached only here in the body.
        engine.log().AddSink(logged);
        // ADD_FAILURE marks the test failed but lets it run on, so a stray call is reported
        // together with the checks it upsets.
        downloads->SetUnscriptedHook([](const std::string& url) { ADD_FAILURE() << "unscripted " << url; });
        tracker->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });
        tracking->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });

        // The scope lasts until the constructor returns, so the managers and the content root are
        // created and wired to each other inside it.
        Engine::SceneBuildScope build(engine);
        SceneObject& managers = engine.CreateObject("Managers");
        dispatch = &engine.CreateObject("parseData", &managers).AddComponent<parseData>();
        auto& behaviour =
            engine.CreateObject("ImageTracker", &managers).AddComponent<ImageTrackerBehaviour>();
        // The same scripted tracker is later given to the controllers, so a marker shown through
        // it reaches both this component and the targets loaded into it.
        behaviour.tracker = tracker;
        content = &engine.CreateObject("ARContent");
        dispatch->ARContent = &content->transform();
    }
    // GoogleTest calls this before the fixture's members are destroyed, so components torn down
    // with the scene still have the engine, the log and the sim objects to work with.
    void TearDown() override { engine.UnloadScene(); }

    // Show, Hide and Destroy are followed by a step before their effect is checked. Calls made
    // without a step between them are therefore seen together in one frame.
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(kFrame);
        }
    }
    // Set-up, then the frame in which the read has finished and the target is made and loaded.
    void StepThroughLoading() { Step(2); }

    // Encoded with the engine's own codec so that the controller can decode it again. The buffer
    // must hold width x height x 4 bytes, here 8 x 8 x 4 = 256.
    std::vector<std::uint8_t> Picture() {
        Image image{8, 8, PixelFormat::Rgba8, std::vector<std::uint8_t>(8 * 8 * 4, 0x80)};
        return engine.platform().codec->EncodePng(image).value();
    }
    // The latest script for a path is the one a read gets, as long as it is set before the read
    // starts. Tests use this to replace the good picture that GeneratedTarget has already served.
    void ServeFile(const std::string& path, std::vector<std::uint8_t> bytes) {
        SimResponse response = SimResponse::FromBytes(std::move(bytes));
        // File URLs have no HTTP status, so the response carries 0.
        response.statusCode = 0;
        downloads->Script(FileUrl(path), std::move(response));
    }

    // A generated target as tracker generation leaves it: named after its cached picture, carrying a
    // row, with one child, its picture served at its absolute path.
    ImageTargetController& GeneratedTarget(const std::string& pictureName = "poster.jpg") {
        // The object drops the extension and the target keeps it: "poster.jpg" gives an object
        // "poster" with target name "poster.jpg". Log lines use one or the other, so expected
        // texts must pick the right form. A name without a dot is kept whole.
        SceneObject& object = engine.CreateObject(pictureName.substr(0, pictureName.rfind('.')));
        auto& controller = object.AddComponent<ImageTargetController>();
        controller.Type = TargetPathKind::Absolute;
        controller.TargetName = pictureName;
        // Settings can still be changed after this helper returns, because set-up and the read
        // happen in the following steps.
        controller.TargetPath = dir / pictureName;
        controller.ImageTracker = tracker;
        auto& row = object.AddComponent<Metadata>();
        // Built from the picture name so that a test can tell from the dispatched URL whose row
        // was used. Two targets made with the same picture name get equal URLs unless the test
        // changes one.
        row.ImageURL = "https://cdn.example/" + pictureName + "-content.png";
        row.Version = 3;
        engine.CreateObject("Outline", &object);
        ServeFile(controller.TargetPath, Picture());
        return controller;
    }

    // Needs a controller with at least one child. For generated targets the first child is
    // "Outline", because it is created before the helper returns and tests add theirs after it.
    static const SceneObject& Child(const ImageTargetController& controller) {
        return *controller.gameObject().children().front();
    }

    // The order of these members matters: the platform is built from the directory's path, the
    // three pointers are read from the platform, and the engine takes the platform over last.
    testing::TempDir dir;
    SimPlatform sim;
    SimDownloadService* downloads;
    SimImageTrackingEngine* tracking;
    ScriptedTracker* tracker;
    Engine engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    parseData* dispatch = nullptr;
    SceneObject* content = nullptr;
};

TEST_F(ImageTargetControllerTest, ACloneCarriesTheDesignerSettingsAndNoEngineState) {
    auto& prefab = engine.CreateTemplate("ImageTarget");
    auto& original = prefab.AddComponent<ImageTargetController>();
    original.TargetName = "poster.jpg";
    original.TargetPath = "/data/poster.jpg";
    original.TargetSize = 2.5F;
    original.Type = TargetPathKind::Absolute;
    original.ImageTracker = tracker;
    original.targetType = TargetType::LocalTargetData;
    original.xFlip = true;
    original.AppAssetsFolder = "/opt/assets";
    // The template is given engine state on purpose. A clone that copied it would show runtime id
    // 7, a picture and a dispatch pointer where the checks below want none. No frame is run, so
    // set-up cannot fill or clear these fields either.
    original.target = ImageTarget{};
    original.target->runtimeId = 7;
    original.targetImage = std::make_shared<const Image>();
    original.parseData = dispatch;

    const auto* clone = engine.Instantiate(prefab).GetComponent<ImageTargetController>();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->TargetName, "poster.jpg");
    EXPECT_EQ(clone->TargetPath, "/data/poster.jpg");
    EXPECT_EQ(clone->TargetSize, 2.5F);
    EXPECT_EQ(clone->Type, TargetPathKind::Absolute);
    EXPECT_EQ(clone->ImageTracker, tracker);
    EXPECT_EQ(clone->targetType, TargetType::LocalTargetData);
    EXPECT_TRUE(clone->xFlip);
    EXPECT_EQ(clone->AppAssetsFolder, "/opt/assets");
    EXPECT_FALSE(clone->target.has_value());
    EXPECT_EQ(clone->Target(), nullptr);
    EXPECT_EQ(clone->targetImage, nullptr);
    EXPECT_EQ(clone->parseData, nullptr);
    EXPECT_FALSE(clone->Tracked());
}

TEST_F(ImageTargetControllerTest, SetUpFindsDispatchAndSwitchesEveryDirectChildOff) {
    auto& controller = GeneratedTarget();
    SceneObject& target = controller.gameObject();
    auto& frame = engine.CreateObject("Frame", target.children().front().get());
    auto& hidden = engine.CreateObject("Hidden", &target);
    // Already off before set-up, so code that toggled the children instead of switching them off
    // would turn this one on.
    hidden.SetActive(false);

    // One step runs set-up without finishing the read, so the children are seen to be off before
    // any target exists.
    Step();
    EXPECT_EQ(controller.parseData, dispatch);
    EXPECT_TRUE(target.activeSelf());
    EXPECT_FALSE(Child(controller).activeSelf());
    EXPECT_FALSE(hidden.activeSelf());
    EXPECT_TRUE(frame.activeSelf());  // only direct children are switched
    EXPECT_FALSE(frame.activeInHierarchy());
}

TEST_F(ImageTargetControllerTest, LoadsThePictureThroughItsFileUrlAsATargetOfItsNameAndSize) {
    auto& controller = GeneratedTarget("poster.jpg");
    controller.TargetSize = 0.5F;

    Step();
    // The read starts in the same frame as set-up, and it is the only one.
    EXPECT_EQ(downloads->StartedUrls(), std::vector<std::string>{FileUrl(dir / "poster.jpg")});
    EXPECT_EQ(controller.Target(), nullptr);  // the read takes a frame
    Step();
    ASSERT_NE(controller.Target(), nullptr);
    EXPECT_EQ(controller.target->name, "poster.jpg");
    EXPECT_TRUE(controller.target->uid.empty());
    EXPECT_TRUE(controller.target->metadata.empty());
    EXPECT_EQ(controller.target->scale, 0.5F);
    EXPECT_EQ(tracker->LoadedNames(), std::vector<std::string>{"poster.jpg"});
    EXPECT_TRUE(tracker->IsRegistered(controller));
    ASSERT_NE(controller.targetImage, nullptr);
    // Compares pointers, not pixels: the controller shares the picture held by the target and does
    // not keep a second copy.
    EXPECT_EQ(controller.targetImage, controller.target->images.front());
    EXPECT_EQ(controller.targetImage->width, 8);
}

TEST_F(ImageTargetControllerTest, TargetDataFilesMakeTheirTargetThroughTheEngine) {
    auto& controller = GeneratedTarget("poster.dat");
    controller.targetType = TargetType::LocalTargetData;
    const std::vector<std::uint8_t> data{'T', 'D', 1, 2, 3};
    ServeFile(controller.TargetPath, data);
    // The sim engine answers exactly these bytes with this target. Its name differs from the file
    // name, so the checks show that the name comes from the data and not from TargetName.
    ImageTargetParameters parameters;
    parameters.image = engine.platform().codec->Decode(Picture()).value();
    parameters.name = "from-data";
    tracking->ScriptTargetData(data, parameters);

    StepThroughLoading();
    ASSERT_NE(controller.Target(), nullptr);
    EXPECT_EQ(controller.target->name, "from-data");
    EXPECT_EQ(tracker->LoadedNames(), std::vector<std::string>{"from-data"});
}

TEST_F(ImageTargetControllerTest, WithoutATrackerTheTargetIsMadeButNeverRegistered) {
    auto& controller = GeneratedTarget();
    controller.ImageTracker = nullptr;

    StepThroughLoading();
    EXPECT_NE(controller.Target(), nullptr);
    EXPECT_TRUE(tracker->LoadedNames().empty());
    // The controller's picture stays empty as well, although the target itself was made: having a
    // target does not imply having targetImage.
    EXPECT_EQ(controller.targetImage, nullptr);
}

TEST_F(ImageTargetControllerTest, LoadingFailuresLogTheirErrorAndLeaveNoTarget) {
    struct Case {
        const char* name;
        TargetType type;
        // Arranges the failure on the controller's file.
        std::function<void(const ImageTargetController& controller)> arrange;
        // The whole text of the single log line expected, compared for equality.
        std::string error;
    };
    const Case cases[] = {
        {"missing file", TargetType::LocalImage,
         [this](const ImageTargetController& controller) {
             downloads->Script(FileUrl(controller.TargetPath), SimResponse::Failure("No such file"));
         },
         "No such file"},
        {"not a picture", TargetType::LocalImage,
         [this](const ImageTargetController& controller) {
             ServeFile(controller.TargetPath, {'G', 'I', 'F', '8', '9', 'a'});
         },
         "decode image file data failed"},
        {"picture refused by the engine", TargetType::LocalImage,
         [this](const ImageTargetController& controller) { tracking->RefuseTarget(controller.TargetName); },
         "create image target failed from image target parameters"},
        {"not target data", TargetType::LocalTargetData,
         [this](const ImageTargetController& /*controller*/) {
             // The hook stays off for the rest of the test, so this case has to remain last; a
             // case added after it would no longer notice unexpected calls.
             tracking->SetUnexpectedCallHook({});  // unscripted data is this case
         },
         "create image target failed from image target target data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged->Clear();
        // The case's position in the array numbers its file, t0.png to t3.png, so each case
        // scripts its own path and targets left by earlier cases do not interfere. The loop must
        // go by reference for the pointer subtraction to work.
        auto& controller = GeneratedTarget(std::string("t") + std::to_string(&c - cases) + ".png");
        controller.targetType = c.type;
        c.arrange(controller);

        StepThroughLoading();
        // One frame more than loading needs: a failure that was retried or reported again would
        // add a second line and break the count below.
        Step();
        EXPECT_EQ(controller.Target(), nullptr);
        EXPECT_TRUE(tracker->LoadedNames().empty());
        const auto lines = logged->Lines();
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].level, LogLevel::Error);
        EXPECT_EQ(lines[0].text, c.error);
    }
}

TEST_F(ImageTargetControllerTest, ATemplateLeftAtAppAssetsCannotReadTheCachedPictureAndIsNeverFound) {
    auto& controller = GeneratedTarget();
    controller.Type = TargetPathKind::AppAssets;
    controller.AppAssetsFolder = "/opt/sheetlens/assets";
    // The assets folder is put in front of a path that is already absolute, so the read goes to a
    // file that does not exist although the picture is served at its real path.
    const std::string inAssets = "/opt/sheetlens/assets/" + controller.TargetPath;
    downloads->Script(FileUrl(inAssets), SimResponse::Failure("No such file: " + inAssets));
    tracker->SetUnexpectedCallHook({});  // the marker is shown although nothing was loaded

    StepThroughLoading();
    tracker->Show("poster.jpg");
    Step(3);
    EXPECT_EQ(downloads->StartedUrls(), std::vector<std::string>{FileUrl(inAssets)});
    EXPECT_EQ(logged->Lines().at(0).level, LogLevel::Error);
    EXPECT_EQ(logged->Lines().at(0).text, "No such file: " + inAssets);
    EXPECT_EQ(logged->CountContaining("OnFound"), 0);
    EXPECT_FALSE(controller.Tracked());
    EXPECT_FALSE(Child(controller).activeSelf());
    // The flag is set when a row is dispatched, so false shows that no content was started for the
    // marker in view.
    EXPECT_FALSE(dispatch->spreadsheet);
}

TEST_F(ImageTargetControllerTest, FoundDispatchesTheRowAndShowsTheTargetLostUnloadsAndHidesIt) {
    auto& controller = GeneratedTarget("poster.jpg");
    SceneObject& target = controller.gameObject();
    StepThroughLoading();
    ASSERT_FALSE(Child(controller).activeSelf());

    // Clearing here makes the positions below count from this sighting, without the lines logged
    // during loading.
    logged->Clear();
    tracker->Show("poster.jpg");
    Step();
    const int found = logged->IndexOf("[Orbitag] OnFound targtet name: poster.jpg");
    ASSERT_GE(found, 0);
    // Consecutive positions fix the order and also rule out any line in between: the found line
    // comes first, then the dispatch with its three lines.
    EXPECT_EQ(logged->IndexOf("DATA PARSING TAKES PLACE HERE"), found + 1);
    EXPECT_EQ(logged->IndexOf("<color=red>TRACKER RECOGNIZED:</color>poster"), found + 2);
    EXPECT_EQ(logged->IndexOf("STARTED parseSpreadsheetMetadata"), found + 3);
    EXPECT_TRUE(dispatch->spreadsheet);
    ASSERT_TRUE(dispatch->tempRepeatMetadataSpreadsheet.has_value());
    EXPECT_EQ(dispatch->tempRepeatMetadataSpreadsheet->Version, 3);
    EXPECT_EQ(dispatch->dataList.image.url, "https://cdn.example/poster.jpg-content.png");
    EXPECT_EQ(content->parent(), &target);  // the tracker named this target during the dispatch
    EXPECT_TRUE(controller.Tracked());
    EXPECT_TRUE(target.activeSelf());
    EXPECT_TRUE(Child(controller).activeSelf());

    logged->Clear();
    tracker->Hide("poster.jpg");
    Step();
    // Comparing the complete log shows that the content is unloaded before the lost line is
    // written and that nothing else is logged.
    EXPECT_EQ(logged->Texts(), (std::vector<std::string>{"<color=red> Unload All </color>",
                                                         "[Orbitag] OnLost targtet name: poster.jpg"}));
    EXPECT_FALSE(controller.Tracked());
    EXPECT_FALSE(target.activeSelf());
    EXPECT_FALSE(Child(controller).activeSelf());

    // Hidden targets are still walked: the next sighting shows it again.
    tracker->Show("poster.jpg");
    Step();
    // The log was cleared before the marker was hidden, so this counts the second sighting alone.
    EXPECT_EQ(logged->Count("[Orbitag] OnFound targtet name: poster.jpg"), 1);
    EXPECT_TRUE(target.activeSelf());
    EXPECT_TRUE(Child(controller).activeSelf());
}

// Walking from one exhibit straight to the next: the camera cuts from marker A to marker B. Without a
// frame between them the tracker reports B found during its walk and A lost after it, in one frame;
// A's lost must not take away B's content, whichever of the two the tracker walks first.
TEST_F(ImageTargetControllerTest, AMarkerLostAfterTheNextOneWasFoundLeavesTheNextOnesContent) {
    struct Case {
        const char* name;
        bool nextLoadedFirst;  // the walk's order
        bool frameBetween;     // a frame without a marker between the two
    };
    const Case cases[] = {
        {"cut, A walked first", false, false},
        {"cut, B walked first", true, false},
        {"a frame of nothing between", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Targets of earlier cases stay in the scene, so every case needs names of its own, such
        // as a0.jpg and b0.jpg.
        const std::string tag = std::to_string(&c - cases);
        ImageTargetController* first = nullptr;
        ImageTargetController* next = nullptr;
        // Targets load in the order they are created, and the tracker walks them in load order, so
        // swapping the creation swaps the walk.
        if (c.nextLoadedFirst) {
            next = &GeneratedTarget("b" + tag + ".jpg");
            first = &GeneratedTarget("a" + tag + ".jpg");
        } else {
            first = &GeneratedTarget("a" + tag + ".jpg");
            next = &GeneratedTarget("b" + tag + ".jpg");
        }
        StepThroughLoading();
        tracker->Show(first->TargetName);
        Step();
        ASSERT_EQ(content->parent(), &first->gameObject());

        logged->Clear();
        // Without the step in between, hiding A and showing B fall into the same frame, which is
        // the cut under test.
        tracker->Hide(first->TargetName);
        if (c.frameBetween) {
            Step();
        }
        tracker->Show(next->TargetName);
        Step();
        // The last line of B's dispatch. Whatever is logged after it could affect B's content,
        // while an unload before it is harmless.
        const int dispatched = logged->IndexOf("STOPED parseSpreadsheetMetadata");
        ASSERT_GE(dispatched, 0);
        const int lost = logged->IndexOf("[Orbitag] OnLost targtet name: " + first->TargetName);
        ASSERT_GE(lost, 0);
        // Checks both directions at once: with a frame between, A is lost before B's dispatch; in
        // a cut, A is lost after it.
        EXPECT_EQ(lost < dispatched, c.frameBetween);
        const auto texts = logged->Texts();
        EXPECT_EQ(std::count(texts.begin() + dispatched, texts.end(), "<color=red> Unload All </color>"), 0);
        if (!c.frameBetween) {
            // The message sits directly before the lost line. Index lost - 1 is valid because in a
            // cut the lost line follows the dispatch line, so lost is at least 1. For tag 0 it
            // reads "Keeping the content of b0: a0 was lost after b0 was found".
            EXPECT_EQ(texts.at(lost - 1), "Keeping the content of b" + tag + ": a" + tag +
                                              " was lost after b" + tag + " was found");
        }
        EXPECT_EQ(dispatch->dataList.image.url, "https://cdn.example/b" + tag + ".jpg-content.png");
        EXPECT_EQ(dispatch->ContentTarget(), &next->gameObject());
        EXPECT_EQ(content->parent(), &next->gameObject());
        EXPECT_TRUE(content->activeInHierarchy());
        EXPECT_FALSE(first->Tracked());
        EXPECT_FALSE(first->gameObject().activeSelf());
        EXPECT_TRUE(Child(*next).activeSelf());

        // A retry puts the content back on B, not on the target the tracker examined last.
        dispatch->RepeatDownload();
        EXPECT_EQ(content->parent(), &next->gameObject());
        EXPECT_EQ(dispatch->ContentTarget(), &next->gameObject());

        // B's own lost unloads its content.
        logged->Clear();
        tracker->Hide(next->TargetName);
        Step();
        EXPECT_EQ(logged->Texts(),
                  (std::vector<std::string>{"<color=red> Unload All </color>",
                                            "[Orbitag] OnLost targtet name: " + next->TargetName}));
    }
}

TEST_F(ImageTargetControllerTest, AMarkerKeptInViewIsFoundOnceAndFollowedEveryFrame) {
    auto& controller = GeneratedTarget();
    StepThroughLoading();

    for (int frame = 1; frame <= 5; ++frame) {
        // Showing a marker that is already in view only moves it. The depth grows from 10 to 50
        // over the five frames, so a pose applied late or just once would fail.
        tracker->Show("poster.jpg", glm::translate(glm::mat4(1.0F), glm::vec3(0, 0, 10.0F * frame)));
        Step();
        EXPECT_FLOAT_EQ(controller.transform().position().z, 10.0F * frame) << "frame " << frame;
    }
    // The log is not cleared in this test, so these counts cover all five frames.
    EXPECT_EQ(logged->Count("[Orbitag] OnFound targtet name: poster.jpg"), 1);
    EXPECT_EQ(logged->Count("STARTED parseSpreadsheetMetadata"), 1);
    EXPECT_EQ(logged->CountContaining("OnLost"), 0);
}

TEST_F(ImageTargetControllerTest, ThePoseIsAppliedThenMirroredAndScaledBySize) {
    // Translation times rotation: the target ends at (1, 2, 3), turned 90 degrees about the y
    // axis. A scale multiplied on the right afterwards leaves that position alone.
    const glm::mat4 turned = glm::rotate(glm::translate(glm::mat4(1.0F), glm::vec3(1, 2, 3)),
                                         glm::radians(90.0F), glm::vec3(0, 1, 0));
    struct Case {
        const char* name;
        bool xFlip;
        float size;
        glm::mat4 pose;
        glm::vec3 scale;
    };
    // Expected scale is the pose's scale times the size, with x negated when mirrored. In the last
    // case (0.5, 1.5, 3) times 2 gives (1, 3, 6), and mirroring makes it (-1, 3, 6). A pose that
    // mirrors by itself must show up the same way, as a negative x scale.
    const Case cases[] = {
        {"plain", false, 1.0F, turned, {1, 1, 1}},
        {"mirrored", true, 1.0F, turned, {-1, 1, 1}},
        {"size 2", false, 2.0F, turned, {2, 2, 2}},
        {"mirroring pose", false, 1.0F, glm::scale(turned, glm::vec3(-1, 1, 1)), {-1, 1, 1}},
        {"mirrored, size 2, scaled pose",
         true,
         2.0F,
         glm::scale(turned, glm::vec3(0.5F, 1.5F, 3)),
         {-1, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& controller = GeneratedTarget(std::string("p") + std::to_string(&c - cases) + ".png");
        if (c.xFlip) {
            controller.SetXFlip();  // the button
        }
        // Set before loading, because the size also becomes the scale of the target that is built.
        controller.TargetSize = c.size;
        StepThroughLoading();
        tracker->Show(controller.TargetName, c.pose);
        Step();
        const Transform& placed = controller.transform();
        EXPECT_NEAR(placed.localScale.x, c.scale.x, 1e-5);
        EXPECT_NEAR(placed.localScale.y, c.scale.y, 1e-5);
        EXPECT_NEAR(placed.localScale.z, c.scale.z, 1e-5);
        EXPECT_EQ(placed.position(), glm::vec3(1, 2, 3));
        // Compared with the rotation of the unscaled pose, so neither mirroring nor scaling may
        // leak into the rotation.
        EXPECT_LT(AngleDegrees(placed.rotation(), glm::quat_cast(turned)), 0.01F);
        // Width and height keep the sign and size of the local scale: the last case has a width of
        // -1 and a height of 3.
        EXPECT_FLOAT_EQ(controller.TargetWidth(), c.scale.x);
        EXPECT_FLOAT_EQ(controller.TargetHeight(), c.scale.y);
        tracker->Hide(controller.TargetName);
        Step();
    }
}

TEST_F(ImageTargetControllerTest, ATargetWithoutMetadataDispatchesItsDecodedMetadataText) {
    struct Case {
        const char* name;
        std::string metadata;
        bool dispatched;
        std::string line;  // the line after the three found lines
    };
    const Case cases[] = {
        {"a JSON document", kCardBase64, true, std::string("METADATA DECODED: ") + kCardJson},
        {"not Base64", "eyJp*bWFnZSI6", false, "Metadata of target card couldn't be decoded: not Base64"},
        {"not UTF-8", "wyg=", false, "Metadata of target card couldn't be decoded: not UTF-8 at byte 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No Metadata component is added, which is what sends dispatch to the text carried by the
        // target itself.
        SceneObject& object = engine.CreateObject("card-object");
        auto& controller = object.AddComponent<ImageTargetController>();
        ImageTargetParameters parameters;
        parameters.image = engine.platform().codec->Decode(Picture()).value();
        parameters.name = "card";
        parameters.uid = "uid-card";
        parameters.metadata = c.metadata;
        controller.SetTargetFromCloud(tracking->CreateImageTarget(parameters).value());
        controller.ImageTracker = tracker;
        // Loaded by hand because set-up does not load a target handed over this way; without this
        // call the marker would have nothing to find.
        tracker->LoadTarget(controller, {});
        Step();  // set-up: a cloud target loads nothing
        EXPECT_EQ(downloads->StartedUrls().size(), 0U);
        // Never assigned in this test: the name was taken over from the target.
        EXPECT_EQ(controller.TargetName, "card");

        logged->Clear();
        // Reset because the first case leaves it true, which would hide a wrong dispatch in the
        // failing cases.
        dispatch->cloud = false;
        tracker->Show("card");
        Step();
        const auto texts = logged->Texts();
        ASSERT_GE(texts.size(), 4U);
        EXPECT_EQ(texts[2], "<color=red>TRACKER RECOGNIZED:</color>card-object");
        // Only the beginning is compared, since a decoder message may go on with the position of
        // the error.
        EXPECT_EQ(texts[3].substr(0, c.line.size()), c.line);
        EXPECT_EQ(logged->Lines()[3].level, c.dispatched ? LogLevel::Info : LogLevel::Error);
        EXPECT_EQ(dispatch->cloud, c.dispatched);
        if (c.dispatched) {
            EXPECT_EQ(dispatch->tempRepeatMetadataCloud, kCardJson);
            EXPECT_EQ(dispatch->dataList.link, "https://example.org/");
        }
        EXPECT_TRUE(object.activeSelf());  // found either way

        tracker->Hide("card");
        Step();
        // Unloaded and destroyed at once, so that the next case can reuse the target name "card"
        // and the same object name.
        tracker->UnloadTarget(controller, {});
        engine.DestroyImmediate(object);
    }
}

TEST_F(ImageTargetControllerTest, DestructionUnloadsTheTargetAndLogsHowThatWent) {
    auto& loaded = GeneratedTarget("poster.jpg");
    auto& failed = GeneratedTarget("broken.png");
    downloads->Script(FileUrl(failed.TargetPath), SimResponse::Failure("No such file"));
    StepThroughLoading();
    // Read now because the controller is gone after the step below.
    const int runtimeId = loaded.target->runtimeId;

    logged->Clear();
    engine.Destroy(loaded.gameObject());
    engine.Destroy(failed.gameObject());
    Step();
    // The target whose file was missing appears in neither call: it was never loaded, so
    // destroying it asks nothing of the tracker.
    EXPECT_EQ(tracker->Calls(), (std::vector<std::string>{"Load poster.jpg", "Unload poster.jpg"}));
    EXPECT_TRUE(tracker->LoadedNames().empty());
    EXPECT_TRUE(logged->Contains("[Orbitag] Targtet name: poster.jpg Target runtimeID: " +
                                 std::to_string(runtimeId) + " load status: True"));
    // Without a target the name is empty, hence the two spaces, and the id is 0.
    EXPECT_TRUE(logged->Contains("[Orbitag] Targtet name:  Target runtimeID: 0 load status: False"));
}

// Rows with the same marker picture: the picture is decoded and built into a target once, the tracker
// loads that target once, and every row's target is found with it in load order, so the row loaded
// last is the one whose content stays shown (dispatch replaces what the earlier one started).
TEST_F(ImageTargetControllerTest, TargetsFromTheSameFileShareOneEngineTargetAndAreFoundInLoadOrder) {
    auto shared = std::make_shared<SharedImageTargets>();
    auto& first = GeneratedTarget("poster.jpg");
    auto& second = GeneratedTarget("poster.jpg");
    // Sharing depends on both controllers holding the same SharedImageTargets; a controller
    // without one builds its own target.
    first.sharedTargets = shared;
    second.sharedTargets = shared;
    // The helper gives both rows the same URL, so one is changed to show whose content stays.
    second.GetComponent<Metadata>()->ImageURL = "https://cdn.example/second-content.png";
    StepThroughLoading();

    EXPECT_EQ(tracking->CreatedNames(), (std::vector<std::string>{"poster.jpg"}));
    ASSERT_NE(first.Target(), nullptr);
    ASSERT_NE(second.Target(), nullptr);
    EXPECT_EQ(first.Target()->runtimeId, second.Target()->runtimeId);
    EXPECT_EQ(first.Target()->images.front(), second.Target()->images.front());
    EXPECT_EQ(tracker->Calls(), (std::vector<std::string>{"Load poster.jpg"}));

    logged->Clear();
    tracker->Show("poster.jpg");
    Step();
    // One marker and one loaded target, but a found event for each controller that uses it.
    EXPECT_EQ(logged->Count("[Orbitag] OnFound targtet name: poster.jpg"), 2);
    EXPECT_TRUE(first.Tracked());
    EXPECT_TRUE(second.Tracked());
    EXPECT_EQ(dispatch->dataList.image.url, "https://cdn.example/second-content.png");
    EXPECT_EQ(content->parent(), &second.gameObject());

    // The shared target leaves the tracker with the last target that uses it.
    engine.Destroy(first.gameObject());
    Step();
    EXPECT_EQ(tracker->LoadedNames(), (std::vector<std::string>{"poster.jpg"}));
    EXPECT_TRUE(second.Tracked());
    engine.Destroy(second.gameObject());
    Step();
    EXPECT_TRUE(tracker->LoadedNames().empty());
    tracker->Hide("poster.jpg");
}

// A newer picture stored under the same name (a row's version grew) is not taken for the old one.
TEST_F(ImageTargetControllerTest, AReplacedFileMakesANewTargetAndOnlyRowsSharingTheFileShare) {
    auto shared = std::make_shared<SharedImageTargets>();
    auto& old = GeneratedTarget("poster.jpg");
    old.sharedTargets = shared;
    auto& alone = GeneratedTarget("poster.jpg");  // not generated: makes its own
    StepThroughLoading();

    // Same size and format as the first picture, filled with a different value, so only the file's
    // content tells the two apart.
    Image newer{8, 8, PixelFormat::Rgba8, std::vector<std::uint8_t>(8 * 8 * 4, 0x20)};
    auto& renewed = GeneratedTarget("poster.jpg");
    renewed.sharedTargets = shared;
    // Has to come after GeneratedTarget, which serves the old picture at this path, and before the
    // step that reads it.
    ServeFile(renewed.TargetPath, engine.platform().codec->EncodePng(newer).value());
    StepThroughLoading();

    // One each for the old picture, the controller without sharing and the renewed picture; all
    // three have the same name.
    EXPECT_EQ(tracking->CreatedNames().size(), 3U);
    EXPECT_NE(old.Target()->runtimeId, alone.Target()->runtimeId);
    EXPECT_NE(old.Target()->runtimeId, renewed.Target()->runtimeId);
}

TEST(DecodeMetadataTextTest, DecodesPaddedBase64OfUtf8AndNamesWhatIsWrong) {
    struct Case {
        const char* base64;
        const char* text;   // nullptr: an error
        const char* error;  // part of the error
    };
    // Character positions count from 1: in "a*k=" the star is at 2. Groups have four characters,
    // so "aGk" is incomplete, "a===" pads too early, and nothing may follow the padding. Line
    // breaks and spaces are skipped, and empty input decodes to empty text.
    const Case cases[] = {
        {"", "", nullptr},
        {"aGk=", "hi", nullptr},
        {"Y2Fmw6k=", "caf\xC3\xA9", nullptr},
        {" Y2Fm\r\nw6k=\n", "caf\xC3\xA9", nullptr},
        {"aGk", nullptr, "ends inside a group"},
        {"a*k=", nullptr, "at 2"},
        {"aG=k", nullptr, "'k' at character 4"},
        {"aGk=aGk=", nullptr, "'a' at character 5"},
        {"a===", nullptr, "'=' at character 2"},
        {"aGk-", nullptr, "at 4"},  // the URL-safe alphabet is another format
        {"wyg=", nullptr, "not UTF-8 at byte 1"},
        {"wK8=", nullptr, "not UTF-8"},      // overlong
        {"4ICv", nullptr, "not UTF-8"},      // overlong in three bytes
        {"7aCA", nullptr, "not UTF-8"},      // a surrogate
        {"9JCAgA==", nullptr, "not UTF-8"},  // above U+10FFFF
        {"4oI=", nullptr, "not UTF-8"},      // cut short
    };
    for (const Case& c : cases) {
        const Result<std::string> decoded = DecodeMetadataText(c.base64);
        if (c.text != nullptr) {
            ASSERT_TRUE(decoded.ok()) << c.base64 << ": " << decoded.error();
            EXPECT_EQ(*decoded, c.text) << c.base64;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.base64;
            // Searches for a part of the message, so the wording around it can change. Every row
            // without a text must give an error string, because a null pointer cannot be searched
            // for.
            EXPECT_NE(decoded.error().find(c.error), std::string::npos)
                << c.base64 << ": " << decoded.error();
        }
    }
}

}  // namespace
}  // namespace sheetlens
