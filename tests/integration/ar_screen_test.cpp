// The camera screen of the main scene as the visitor meets it: its controls apart at every screen size,
// loaders only while something loads and never in a picture, the marker outline only on request, the
// way back, and the signs that tell what goes on (busy list, resting download, sound-only marker).

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "capture/camera_ar_recorder.h"
#include "categories/manage_categories.h"
#include "content_cache/manage_loaders.h"
#include "drawing/scene_drawing.h"
#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "presentation/audio_source_component.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "support/temp_dir.h"
#include "tracking/ar_camera.h"
#include "view_command.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

fs::path Samples() {
    const char* samples = std::getenv("SHEETLENS_SAMPLES");
    return samples != nullptr ? fs::path(samples) : fs::path();
}

// The road to the camera screen.
constexpr const char* kToArView =
    "wait-active 2\nframes 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\nclick "
    "StartButton\nframes 1\n";

// The main scene on the sample catalog, undrawn, with a scripted tracker.
class ArScreenTest : public ::testing::Test {
  protected:
    void Start(ScreenSize screen = {720, 1280}, nlohmann::json extra = nlohmann::json::object()) {
        ASSERT_FALSE(Samples().empty());
        auto started = SampleServer::Start(Samples().string());
        ASSERT_TRUE(started) << started.error();
        server = std::move(started).value();
        // A data directory of its own for each start: a second one begins on a fresh device too.
        dataDir = dir.path() / ("data" + std::to_string(++starts));
        nlohmann::json settings = server->Settings(dataDir.string());
        settings["app"]["screen"] = {{"width", screen.width}, {"height", screen.height}};
        settings.merge_patch(extra);
        auto created = Session::Create(settings, TrackerChoice::Scripted, DrawingChoice::Null);
        ASSERT_TRUE(created) << created.error();
        viewer = std::move(created).value();
        runner = std::make_unique<ScriptRunner>(viewer->engine(), viewer->logged());
        AddRunnerVerbs(*runner, *viewer);
        runner->OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
        size = screen;
    }
    Status Run(const std::string& script) {
        auto steps = ParseScript(script);
        return steps ? runner->Run(*steps) : Status{Error{steps.error()}};
    }
    void Play(const std::string& script) {
        Status played = Run(script);
        ASSERT_TRUE(played) << played.error();
    }
    Engine& engine() { return viewer->engine(); }
    SceneObject& Object(const char* name) {
        SceneObject* object = engine().Find(name, IncludeInactive::Yes);
        EXPECT_NE(object, nullptr) << name;
        return *object;
    }
    bool Active(const char* name) { return Object(name).activeInHierarchy(); }
    manageLoaders& Loaders() { return *engine().FindObjectOfType<manageLoaders>(); }

    testing::TempDir dir;
    std::unique_ptr<SampleServer> server;
    std::unique_ptr<Session> viewer;
    std::unique_ptr<ScriptRunner> runner;
    ScreenSize size{};
    fs::path dataDir;
    int starts = 0;
};

bool Overlap(const UiRect& a, const UiRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Everything the camera screen can show at once, shown at once: no two of them overlap, each lies on
// the screen, and a tap at each button's centre reaches it.
TEST_F(ArScreenTest, NoControlLiesOverAnotherAtAnyScreenSize) {
    const char* const controls[] = {"ARBackButton",       "AudioOnlySign",  "FeedbackButton",
                                    "CaptureNotice",      "TriangleLoader", "AssetBundleLoader",
                                    "LoadPercentageText", "ContentSlider",  "LinkButton",
                                    "PhotoButton",        "ShareButton",    "RecordButton"};
    const char* const buttons[] = {"ARBackButton", "FeedbackButton", "LinkButton",
                                   "PhotoButton",  "ShareButton",    "RecordButton"};
    for (const ScreenSize screen : {ScreenSize{720, 1280}, ScreenSize{1280, 720}, ScreenSize{640, 480}}) {
        SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height));
        Start(screen);
        Play(kToArView);
        for (const char* name : {"LinkButton", "ShareButton", "AudioOnlySign", "CaptureNotice"}) {
            Object(name).SetActive(true);
        }
        Loaders().TurnOnTriangleAssetBundleLoader(true);
        Loaders().AssetBundleLoadingProgress(0.4F);

        std::map<std::string, UiRect> rects;
        for (const LaidOutObject& at : LayOutCanvas(Object("Canvas"), screen)) {
            rects[at.object->name()] = at.rect;
        }
        const UiRect whole{0, 0, static_cast<float>(screen.width), static_cast<float>(screen.height)};
        for (const char* name : controls) {
            ASSERT_TRUE(rects.contains(name)) << name << " is not laid out";
            const UiRect& rect = rects[name];
            EXPECT_TRUE(rect.x >= whole.x && rect.y >= whole.y && rect.x + rect.width <= whole.width &&
                        rect.y + rect.height <= whole.height)
                << name << " leaves the screen";
            for (const char* other : controls) {
                if (std::string(name) < other) {
                    EXPECT_FALSE(Overlap(rect, rects[other])) << name << " overlaps " << other;
                }
            }
        }
        for (const char* name : buttons) {
            EXPECT_EQ(CheckClickReach(Object(name), screen).outcome, ClickReach::Outcome::Reached) << name;
        }
        viewer.reset();
    }
}

// The percentage belongs to the content bar: hidden while nothing loads, shown with the bar, and kept
// out of a snapshot together with the bar and the busy indicator.
TEST_F(ArScreenTest, ThePercentageShowsOnlyWhileContentLoadsAndNeverInAPicture) {
    Start();
    Play(kToArView);
    EXPECT_FALSE(Active("LoadPercentageText"));
    Loaders().TurnOnTriangleLoader(true);
    Loaders().ContentProgress(0.4F);
    EXPECT_TRUE(Active("LoadPercentageText"));
    EXPECT_EQ(Object("LoadPercentageText").GetComponent<Label>()->text, "40%");

    // What shows in the frame the capture reads: the last one drawn before its file exists.
    const fs::path capture = dataDir / "PictureShare.png";
    std::map<std::string, bool> inPicture;
    engine().SetRenderer([&](Engine&) {
        if (!fs::exists(capture)) {
            for (const char* name : {"LoadPercentageText", "ContentSlider", "TriangleLoader", "PhotoButton",
                                     "ARBackButton", "CaptureNotice"}) {
                inPicture[name] = Active(name);
            }
        }
    });
    Play("click PhotoButton\nwait-log PictureShare.png\nframes 2");
    for (const auto& [name, shown] : inPicture) {
        EXPECT_FALSE(shown) << name << " is in the picture";
    }
    EXPECT_TRUE(Active("LoadPercentageText")) << "back on screen after the capture";

    Loaders().TurnOnTriangleLoader(false);
    EXPECT_FALSE(Active("LoadPercentageText"));
}

// The marker outline is a debugging aid: not drawn unless the designer setting asks for it.
TEST_F(ArScreenTest, TheMarkerOutlineIsDrawnOnlyWithItsDebugSetting) {
    const TargetOutline reference;
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "default");
        nlohmann::json extra = nlohmann::json::object();
        if (asked) {
            extra["TargetOutline"] = {{"debugShowOutline", true}};
        }
        Start({720, 1280}, extra);
        Play(std::string(kToArView) + "tracker found astronaut.jpg\nwait-active ImagePlane\nframes 2");
        int outlines = 0;
        for (const MeshDraw& draw : DrawScene(engine(), size).meshes) {
            outlines += draw.color == reference.color && draw.texture == nullptr ? 1 : 0;
        }
        EXPECT_EQ(outlines, asked ? 1 : 0);
        viewer.reset();
    }
}

// The camera screen's back button and the back key lead to the category's details; the back key never
// presses a button that is hidden, and on the details it leads on to the list.
TEST_F(ArScreenTest, BackAndTheBackKeyLeaveTheCameraScreenForTheDetails) {
    Start();
    Play(kToArView);
    Play(
        "expect-active ARView\nclick ARBackButton\nexpect-inactive ARView\nexpect-active CategoryDetails\n"
        "expect-active StartPanel\nexpect-inactive CategorySelectionPanel\nexpect-inactive ShareHolder");
    Play("click StartButton\nexpect-active ARView\nexpect-active ShareHolder");
    EXPECT_TRUE(PressBack(engine(), size));
    EXPECT_FALSE(Active("ARView"));
    EXPECT_TRUE(Active("CategoryDetails"));
    EXPECT_FALSE(Active("CategorySelectionPanel")) << "the details' own back button was not pressed";
    EXPECT_TRUE(PressBack(engine(), size));
    EXPECT_TRUE(Active("CategorySelectionPanel"));
    EXPECT_FALSE(PressBack(engine(), size)) << "the list has no way back";
}

// Leaving the camera screen stops a recording: none goes on behind the details.
TEST_F(ArScreenTest, BackStopsARunningRecording) {
    Start({720, 1280}, {{"app", {{"microphone", "none"}, {"galleryDirectory", (dir / "Pictures")}}}});
    Play(std::string(kToArView) + "click RecordButton\nframes 30");
    ASSERT_TRUE(engine().FindObjectOfType<CameraARRecorder>(IncludeInactive::Yes)->IsRecording())
        << fmt::format("{}", fmt::join(viewer->logged()->Texts(), "\n"));
    ASSERT_EQ(Object("RecordButton").FindChild("Caption")->GetComponent<Label>()->text, "Stop 0:00")
        << fmt::format("{}", fmt::join(viewer->logged()->Texts(), "\n"));
    Play("click ARBackButton\nexpect-active CategoryDetails");
    EXPECT_EQ(Object("RecordButton").FindChild("Caption")->GetComponent<Label>()->text, "Record");
    EXPECT_FALSE(engine().FindObjectOfType<CameraARRecorder>(IncludeInactive::Yes)->IsRecording());
}

TEST_F(ArScreenTest, TheListShowsABusySignWhileItIsBuilt) {
    Start();
    Play("wait-scene DAVuvad");
    auto* found = engine().FindObjectOfType<ManageCategories>(IncludeInactive::Yes);
    ASSERT_NE(found, nullptr);
    auto& categories = *found;
    ASSERT_TRUE(runner->AdvanceUntil([&] { return categories.IsBuildingList(); }, kWaitLimitSeconds));
    runner->AdvanceFrames(1);
    EXPECT_TRUE(Active("ListBusySign"));
    EXPECT_TRUE(Object("ListBusySign").GetComponent<Label>()->text.starts_with("Loading categories"));
    ASSERT_TRUE(runner->AdvanceUntil([&] { return !categories.IsBuildingList(); }, kWaitLimitSeconds));
    runner->AdvanceFrames(1);
    EXPECT_FALSE(Active("ListBusySign"));
    EXPECT_TRUE(Active("2"));
}

// One download at a time: the button rests, drawn as resting, until the category's content is there.
TEST_F(ArScreenTest, DownloadRestsWhileItsDownloadRuns) {
    Start();
    Play("wait-active 2\nframes 2\nclick 1\nclick DownloadButton\nframes 1");
    auto* download = Object("DownloadButton").GetComponent<Button>();
    ASSERT_TRUE(Active("DownloadButton")) << "the offer stays while its download runs";
    EXPECT_FALSE(download->interactable);
    EXPECT_FALSE(Run("click DownloadButton")) << "a second press during the download";
    Play("wait-active StartPanel\nframes 1");
    // Offered again (as after a failed marker picture), it can be pressed from its first frame.
    Object("DownloadPanel").SetActive(true);
    EXPECT_TRUE(download->interactable);
}

// A marker with only sound shows the sound sign while it plays; one with a picture does not.
TEST_F(ArScreenTest, ASoundOnlyMarkerShowsTheSoundSign) {
    Start();
    Play(kToArView);
    EXPECT_FALSE(Active("AudioOnlySign"));
    const std::string audio = server->baseUrl() + "/content/audio/whale_song.mp3";
    Play(R"(dispatch-json {"audio": {"url": ")" + audio + R"(", "volume": 50}})" + "\n");
    auto* source = engine().FindObjectOfType<AudioSourceComponent>(IncludeInactive::Yes);
    ASSERT_TRUE(runner->AdvanceUntil([&] { return source->isPlaying(); }, kWaitLimitSeconds));
    runner->AdvanceFrames(1);
    EXPECT_TRUE(Active("AudioOnlySign"));
    const std::string picture = server->baseUrl() + "/content/pictures/earth.png";
    Play(R"(dispatch-json {"audio": {"url": ")" + audio + R"("}, "image": {"url": ")" + picture + R"("}})" +
         "\nwait-active ImagePlane\nframes 1");
    EXPECT_FALSE(Active("AudioOnlySign"));
}

// Panels that tell of a problem, and the message window, lie over the camera screen's controls: a tap
// at their buttons reaches them, and the window's backdrop keeps every control beneath from a tap.
TEST_F(ArScreenTest, ProblemPanelsAndTheMessageWindowLieOverTheCameraScreen) {
    Start();
    Play(kToArView);
    Loaders().TurnOnTriangleAssetBundleLoader(true);
    Object("RepeatDownload").SetActive(true);
    Object("NoInternetConnection").SetActive(true);
    for (const char* name : {"RetryButton", "RetryCloseButton", "CatalogRetryButton"}) {
        EXPECT_EQ(CheckClickReach(Object(name), size).outcome, ClickReach::Outcome::Reached) << name;
    }
    Object("PopupWindow").SetActive(true);
    ASSERT_TRUE(Active("PopupBackdrop"));
    EXPECT_EQ(CheckClickReach(Object("CloseButton"), size).outcome, ClickReach::Outcome::Reached);
    for (const char* name : {"ARBackButton", "PhotoButton", "RecordButton", "RetryButton"}) {
        EXPECT_EQ(CheckClickReach(Object(name), size).outcome, ClickReach::Outcome::Covered) << name;
    }
}

}  // namespace
}  // namespace sheetlens
