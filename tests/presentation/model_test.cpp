/*
 * Drives the 3D model presenter from a metadata row to the finished scene object. The fixture
 * builds a scene on simulated services; a test scripts what the package service will answer, then
 * Show() serialises the content and sends it through dispatch, and simulated frames carry the load
 * forward until the scene, the log and the panels can be checked. Scripting has to come before
 * Show(), because a package call nobody scripted fails the test. The simulated services and the
 * log keep their history for a whole test, so table-driven tests clear the log or compare counts
 * between rows.
 */
#include "presentation/manage_model.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/internet_connection.h"
#include "categories/popup_control.h"
#include "content_cache/manage_loaders.h"
#include "engine/ui.h"
#include "platform/sim/sim_platform.h"
#include "presentation/content_metadata.h"
#include "presentation/model_view.h"
#include "presentation/parse_data.h"
#include "presentation/touch_gestures.h"
#include "presentation_scene.h"

namespace sheetlens {
namespace {

// The last path piece, robot, is also the asset name the presenter looks up, so a package scripted
// for this link has to list an asset called robot to give a model.
constexpr const char* kRobotUrl = "https://cdn.test/android/robot";
constexpr const char* kFailedLine = "WWW download had an error/ check internet connection";

// The scale defaults to 1 on each axis and not to 0, because a zero component makes the presenter
// drop the row's scale and log an issue.
ContentMetadata AssetContent(std::string url, content::AssetVector scale = {1, 1, 1},
                             content::AssetVector rotation = {}, content::AssetVector position = {}) {
    ContentMetadata content;
    content.asset.url = std::move(url);
    content.asset.transform.scale = scale;
    content.asset.transform.roatiotion = rotation;
    content.asset.transform.position = position;
    return content;
}

// Compares each component within 0.001, since placements and angles pass through float and
// rotation arithmetic. Angles are compared as plain numbers: 330 and -30 would count as different
// although they are the same turn.
void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-3) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-3) << what;
}

// Dispatch, the 3D asset presenter with its model root and camera, the loading indicators, the popup
// and the retry panel. Unscripted packages fail the test.
class ModelTest : public testing::PresentationScene {
  protected:
    ModelTest() {
        // Set before Build(), so a package call made as early as set-up already fails the test.
        sim.assetPackages->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });
        // The lambda runs inside the scene build, before the frame that runs set-up, so the
        // presenter's references are filled in by the time its set-up may read them.
        Build([this] {
            packageLoader = &Hidden("AssetBundleLoader");
            loaders->AssetBundleLoader = packageLoader;
            packageSlider =
                &engine.CreateUiObject("AssetBundleSlider", packageLoader).AddComponent<ProgressBar>();
            loaders->AssetBundleSlider = packageSlider;

            modelRoot = &engine.CreateObject("CloudImageTarget", arContent);
            camera = &engine.CreateObject("ARCamera");

            presenter = &engine.CreateObject("manageModel").AddComponent<manageModel>();
            presenter->CloudImageTarget = modelRoot;
            presenter->ARCamera = &camera->transform();
        });
    }

    // Goes through the written form and the parser instead of calling the presenter, so a field
    // lost in either direction shows up as a wrong scene.
    void Show(const ContentMetadata& content) { dispatch->parseMetadata(WriteContentMetadata(content)); }
    // Null while nothing is shown. It has to be asked again after each Show() or unload, because a
    // new marker destroys the old object.
    SceneObject* Model() const { return presenter->model.get(); }
    // Dereferences both lookups, so the name must be that of a label under the popup window:
    // Heading or Body.
    Label& Text(const char* name) const { return *popupWindow->FindChild(name)->GetComponent<Label>(); }
    // One second is about 60 frames, which outlasts the slowest package scripted here at 30 pumps.
    void RunToEnd() { StepFor(1.0); }

    SceneObject* packageLoader = nullptr;
    SceneObject* modelRoot = nullptr;
    SceneObject* camera = nullptr;
    ProgressBar* packageSlider = nullptr;
    manageModel* presenter = nullptr;
};

TEST(AssetLinkTest, EscapesEverythingButLettersDigitsAndTheUriMarks) {
    // The percent sign is itself escaped, so the function must run once per link: "my%20model"
    // becomes "my%2520model". Characters beyond ASCII are escaped byte by byte in upper-case hex,
    // which turns the two UTF-8 bytes of the accented letter into %C3%A9.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"https://cdn.test/android/my model", "https://cdn.test/android/my%20model"},
        {"https://u@h:8/p?q=1&r=[2]#f", "https://u@h:8/p?q=1&r=[2]#f"},
        {"!$'()*+,;=-._~", "!$'()*+,;=-._~"},
        {"100%", "100%25"},
        {"my%20model", "my%2520model"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"a\"<>\\^`{|}b", "a%22%3C%3E%5C%5E%60%7B%7C%7Db"},
        {"tab\there", "tab%09here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeUriString(c.text), c.escaped) << c.text;
    }
}

TEST_F(ModelTest, TheLinkNamesThePackageOfTheRunningPlatform) {
    // The swap works on plain text and not on whole path pieces: on Android "ios/studios/robot"
    // becomes "android/studandroid/robot". Each row has its own path, so no package cached by an
    // earlier row can answer and the last call is a download.
    const struct {
        RuntimePlatform platform;
        const char* link;
        const char* fetched;
        const char* line;
    } cases[] = {
        {RuntimePlatform::Android, "https://cdn.test/ios/studios/robot",
         "https://cdn.test/android/studandroid/robot", "ANDROID platform to AB determined"},
        {RuntimePlatform::WindowsEditor, "https://cdn.test/ios/b/robot", "https://cdn.test/android/b/robot",
         "ANDROID platform to AB determined"},
        {RuntimePlatform::IPhonePlayer, "https://cdn.test/android/c/robot", "https://cdn.test/ios/c/robot",
         "iOS platform to AB determined"},
        {RuntimePlatform::OSXEditor, "https://cdn.test/android/d/robot", "https://cdn.test/ios/d/robot",
         "iOS platform to AB determined"},
        {RuntimePlatform::LinuxPlayer, "https://cdn.test/ios/e/robot", "https://cdn.test/ios/e/robot",
         nullptr},
        {RuntimePlatform::WindowsPlayer, "https://cdn.test/android/f/robot",
         "https://cdn.test/android/f/robot", nullptr},
        {RuntimePlatform::OSXPlayer, "https://cdn.test/android/g/robot", "https://cdn.test/android/g/robot",
         nullptr},
        {RuntimePlatform::LinuxEditor, "https://cdn.test/ios/h/robot", "https://cdn.test/ios/h/robot",
         nullptr},
    };
    for (const auto& c : cases) {
        sim.device->SetPlatform(c.platform);
        // Scripted under the rewritten link. Had the presenter asked for the row's own link where
        // a swap is due, the unexpected-call hook would fail the test.
        sim.assetPackages->Script(c.fetched, SimPackageAnswer::Assets({"robot"}));
        logged->Clear();
        Show(AssetContent(c.link));
        RunToEnd();
        EXPECT_EQ(sim.assetPackages->Calls().back(), "Download " + std::string(c.fetched) + " 1") << c.link;
        // Adding both counts also catches the line of the wrong platform: one line in total, and
        // below exactly one of the right kind.
        const int platformLines = logged->Count("ANDROID platform to AB determined") +
                                  logged->Count("iOS platform to AB determined");
        EXPECT_EQ(platformLines, c.line != nullptr ? 1 : 0) << c.link;
        if (c.line != nullptr) {
            EXPECT_EQ(logged->Count(c.line), 1) << c.link;
        }
        ASSERT_NE(Model(), nullptr) << c.link;
        EXPECT_EQ(Model()->name(), "robot");
    }
}

TEST_F(ModelTest, AModelIsPlacedUnderTheRootWithTheRowsPlacementAndGesturesAndThePackageIsUnloaded) {
    // Two assets are listed so that the one named by the link has to be picked. The progress steps
    // are handed out one per pump, and the package needs 30 pumps.
    sim.assetPackages->Script(
        kRobotUrl,
        SimPackageAnswer::Assets({"robot", "other"}, 30, {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F, 0.8F}));
    // The numbers differ between the axes and between scale and position, so swapped components or
    // swapped fields cannot pass.
    ContentMetadata content = AssetContent(kRobotUrl, {2, 3, 4}, {0, 90, 0}, {1, 2, 3});
    content.link = "https://site.test";
    Show(content);
    // 0.15 s falls between the reports at 0.1 s and 0.2 s, so the bar still shows the sixth step
    // although more pumps have run.
    StepFor(0.15);
    EXPECT_TRUE(packageLoader->activeSelf());
    EXPECT_TRUE(busy->activeSelf());
    EXPECT_FLOAT_EQ(packageSlider->value(), 0.6F);  // reported at 0.1 s, after six pumps
    EXPECT_EQ(Model(), nullptr);
    // The asset name comes from the link, so it is logged while the package is still on its way.
    EXPECT_EQ(logged->Count("AssetName: robot"), 1);

    RunToEnd();
    SceneObject* model = Model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name(), "robot");
    EXPECT_EQ(model->parent(), modelRoot);
    ExpectVec(model->transform().localPosition, {1, 2, 3}, "position");
    ExpectVec(model->transform().localEulerAngles(), {0, 90, 0}, "rotation");
    ExpectVec(model->transform().localScale, {2, 3, 4}, "scale");
    ASSERT_NE(model->GetComponent<ModelView>(), nullptr);
    // Read after the package was unloaded: the view's own hold on the asset keeps it usable.
    EXPECT_EQ(model->GetComponent<ModelView>()->asset->Name(), "robot");
    EXPECT_NE(model->GetComponent<PinchToScale>(), nullptr);
    ASSERT_NE(model->GetComponent<TwistToRotate>(), nullptr);
    ExpectVec(model->GetComponent<TwistToRotate>()->rotationAxis, {0, -1, 0}, "twist axis");
    // The package is released and the model keeps its asset.
    EXPECT_EQ(sim.assetPackages->UnloadedPackages(), 1);
    EXPECT_FALSE(packageLoader->activeSelf());
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_FLOAT_EQ(packageSlider->value(), 0);
    EXPECT_TRUE(linkButton->activeSelf());
    EXPECT_FALSE(repeatPanel->activeSelf());
}

TEST_F(ModelTest, AZeroScaleComponentIsLoggedAndKeepsTheStartingScale) {
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Assets({"robot"}));
    // One zero component rejects the whole vector: {0, 2, 2} leaves all three axes at the starting
    // 0.4 and does not mix in the twos. Negative components are accepted as they are.
    const struct {
        content::AssetVector scale;
        glm::vec3 shown;
        bool logged;
    } cases[] = {
        {{1, 0, 1}, glm::vec3(0.4F), true},
        {{0, 0, 0}, glm::vec3(0.4F), true},
        {{0, 2, 2}, glm::vec3(0.4F), true},
        {{0.5F, -1, 2}, {0.5F, -1, 2}, false},
    };
    for (const auto& c : cases) {
        logged->Clear();
        Show(AssetContent(kRobotUrl, c.scale));
        RunToEnd();
        ASSERT_NE(Model(), nullptr);
        ExpectVec(Model()->transform().localScale, c.shown, "scale");
        // The logged numbers are the scale that was kept, not the one the row asked for, so the
        // text is the same for all rejected rows.
        EXPECT_EQ(logged->Count("Issue with Scale size: (0.40, 0.40, 0.40)"), c.logged ? 1 : 0);
    }
}

TEST_F(ModelTest, WithLookAtOnTheModelKeepsFacingTheCameraAboutItsVerticalAxisOnly) {
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Assets({"robot"}));
    ContentMetadata content = AssetContent(kRobotUrl, {1, 1, 1}, {30, 0, 10});
    content.asset.AssetLookAt = true;
    // The model stands at the origin, so the camera lies along +x and the yaw is 90. The camera's
    // height of 3 must not tilt the model, and the row's own 30 and 10 degrees are replaced by
    // zero.
    camera->transform().localPosition = glm::vec3(5, 3, 0);
    Show(content);
    RunToEnd();
    ASSERT_NE(Model(), nullptr);
    ExpectVec(Model()->transform().localEulerAngles(), {0, 90, 0}, "camera to the right");

    // Along -z the yaw becomes 180. One frame is enough, because the facing is worked out anew as
    // the scene runs and not once at load.
    camera->transform().localPosition = glm::vec3(0, -2, -5);
    Step();
    ExpectVec(Model()->transform().localEulerAngles(), {0, 180, 0}, "camera behind");

    // A twist turns the model for at most the frame it happens in.
    sim.gestures->Twist(45);
    // The first frame takes the twist, the second lets the facing rule set the yaw again,
    // whichever of the two ran last in the first frame.
    Step(2);
    ExpectVec(Model()->transform().localEulerAngles(), {0, 180, 0}, "after a twist");
}

TEST_F(ModelTest, PinchAndTwistOfOneFrameBothActOnTheModel) {
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Assets({"robot"}));
    Show(AssetContent(kRobotUrl));
    RunToEnd();
    ASSERT_NE(Model(), nullptr);

    // Both values belong to the same frame: a pinch ratio of 2 and a twist of 30 degrees. Turning
    // 30 degrees about the downward axis is -30 about the upward one, read back as 330.
    sim.gestures->Script({2.0F, 30.0F});
    Step();
    ExpectVec(Model()->transform().localScale, glm::vec3(2), "pinched");
    ExpectVec(Model()->transform().localEulerAngles(), {0, 330, 0}, "twisted about the downward axis");

    // Ratios multiply the current scale: 2 * 0.25 = 0.5. The negative ratio queued next must leave
    // that result alone.
    sim.gestures->Pinch(0.25F);
    sim.gestures->Pinch(-1.0F);  // a ratio no pinch gives
    Step(3);
    ExpectVec(Model()->transform().localScale, glm::vec3(0.5F), "pinched back");
    // Shows that the negative ratio was really taken from the queue and ignored, not still waiting
    // there.
    EXPECT_TRUE(sim.gestures->Drained());
}

TEST_F(ModelTest, APackageThatCannotBeFetchedShowsTheRetryPanelAndNoModel) {
    const struct {
        const char* link;
        const char* error;
        std::size_t loads;
    } cases[] = {
        {kRobotUrl, "HTTP 500", 1},
        {"ftp://cdn.test/android/robot", "link refused", 0},
        {"file:///data/android/robot", "link refused", 0},
    };
    for (const auto& c : cases) {
        // The refused links are scripted with the very text a refusal logs, so the message cannot
        // tell the two apart. The load count does: it is 0 when the link was turned down before
        // the package service was asked.
        sim.assetPackages->Script(c.link, SimPackageAnswer::Failure(c.error, 3));
        // Hidden by hand, so that the panel seen below was raised by this row and not left over
        // from the row before.
        repeatPanel->SetActive(false);
        logged->Clear();
        const std::size_t loadsBefore = sim.assetPackages->Calls().size();
        Show(AssetContent(c.link));
        RunToEnd();
        EXPECT_TRUE(repeatPanel->activeSelf()) << c.link;
        EXPECT_EQ(logged->Count(std::string(kFailedLine) + c.error), 1) << c.link;
        EXPECT_FALSE(packageLoader->activeSelf()) << c.link;
        // A failed package load clears the busy indicator, whereas the audio and video presenters
        // leave it on after a failed download.
        EXPECT_FALSE(busy->activeSelf()) << c.link;
        EXPECT_EQ(Model(), nullptr) << c.link;
        EXPECT_EQ(sim.assetPackages->Calls().size() - loadsBefore, c.loads) << c.link;
        // The popup is for a package that arrived without the wanted asset; a failed fetch uses
        // the retry panel instead.
        EXPECT_FALSE(popupWindow->activeSelf()) << c.link;
    }
}

TEST_F(ModelTest, APackageWithoutTheNamedAssetTellsTheUserNoModel) {
    const struct {
        const char* link;
        const char* assetName;
    } cases[] = {
        // The package holds "my model", but the name taken from the escaped link is "my%20model".
        {"https://cdn.test/android/my model", "my%20model"},
        {"https://cdn.test/android/pack/", ""},
    };
    int unloaded = 0;
    for (const auto& c : cases) {
        // The package is requested by the escaped link, so the script has to be filed under that
        // form.
        sim.assetPackages->Script(EscapeUriString(c.link), SimPackageAnswer::Assets({"my model", "robot"}));
        popupWindow->SetActive(false);
        logged->Clear();
        Show(AssetContent(c.link));
        RunToEnd();
        EXPECT_EQ(logged->Count("AssetName: " + std::string(c.assetName)), 1) << c.link;
        EXPECT_EQ(Model(), nullptr) << c.link;
        EXPECT_TRUE(popupWindow->activeSelf()) << c.link;
        EXPECT_EQ(Text("Heading").text, "NO MODEL");
        EXPECT_EQ(Text("Body").text, "Model was not downloaded");
        EXPECT_FALSE(packageLoader->activeSelf()) << c.link;
        EXPECT_FALSE(repeatPanel->activeSelf()) << c.link;
        // The package is released even though it gave no model. The counter runs across the rows,
        // so 1 is expected after the first and 2 after the second.
        EXPECT_EQ(sim.assetPackages->UnloadedPackages(), ++unloaded) << c.link;
    }
}

TEST_F(ModelTest, APackageIsFetchedOnceAndServedFromTheCacheAtVersionOne) {
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Assets({"robot"}));
    Show(AssetContent(kRobotUrl));
    RunToEnd();
    dispatch->unloadAll();
    Step();
    EXPECT_EQ(Model(), nullptr);

    sim.network->Set(false);
    // With the network off and a failure scripted, a second download could not produce a model, so
    // the one seen below came from the cache.
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Failure("offline"));
    Show(AssetContent(kRobotUrl));
    RunToEnd();
    // The whole call list is compared: one download, then one cache read, both at version 1.
    EXPECT_EQ(sim.assetPackages->Calls(),
              (std::vector<std::string>{"Download " + std::string(kRobotUrl) + " 1",
                                        "Cache " + std::string(kRobotUrl) + " 1"}));
    ASSERT_NE(Model(), nullptr);
}

TEST_F(ModelTest, TheCacheIsAskedOnlyOnceItIsReady) {
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Assets({"robot"}));
    sim.assetPackages->SetReady(false);
    Show(AssetContent(kRobotUrl));
    // Ten frames pass without a call, while the loader is already shown to the user.
    Step(10);
    EXPECT_TRUE(sim.assetPackages->Calls().empty());
    EXPECT_TRUE(packageLoader->activeSelf());
    sim.assetPackages->SetReady(true);
    RunToEnd();
    EXPECT_NE(Model(), nullptr);
}

TEST_F(ModelTest, UnloadingDuringALoadAbandonsItAndANewMarkerReplacesTheOldModel) {
    sim.assetPackages->Script(kRobotUrl, SimPackageAnswer::Assets({"robot"}, 30));
    Show(AssetContent(kRobotUrl));
    // Five of the 30 pumps have run, so the unload lands in the middle of the load.
    Step(5);
    dispatch->unloadAll();
    RunToEnd();
    EXPECT_EQ(Model(), nullptr);
    EXPECT_TRUE(modelRoot->children().empty());
    EXPECT_FALSE(sim.assetPackages->IsCached(kRobotUrl, 1));

    // Loads the same link again to show that the abandoned attempt left nothing behind that blocks
    // a new one.
    Show(AssetContent(kRobotUrl));
    RunToEnd();
    SceneObject* first = Model();
    ASSERT_NE(first, nullptr);
    // Turns false when the object is destroyed. The raw pointer must not be used after the next
    // Show().
    const Weak<SceneObject> firstModel(first);

    const std::string second = "https://cdn.test/android/ship";
    sim.assetPackages->Script(second, SimPackageAnswer::Assets({"ship"}, 30));
    Show(AssetContent(second));
    // A single frame is far short of the 30 pumps the ship needs, so the old model goes as the new
    // load starts and not when it ends.
    Step();
    EXPECT_FALSE(firstModel) << "destroyed before the second package arrives";
    RunToEnd();
    ASSERT_NE(Model(), nullptr);
    EXPECT_EQ(Model()->name(), "ship");
    EXPECT_EQ(modelRoot->children().size(), 1U);
}

}  // namespace
}  // namespace sheetlens
