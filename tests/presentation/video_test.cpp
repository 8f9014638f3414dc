/*
 * Follows a spreadsheet row's video from dispatch to the screen. Dispatch unloads what was shown,
 * places the plane and derives a cache name from the link. A cached file goes straight to the
 * player; otherwise the link is resolved or rewritten if needed, downloaded, checked and stored
 * first, and the row's audio is played before the video loads. Tests script the sim services
 * before dispatching, because an unscripted call fails the test, and then step frames. Results are
 * read from the components, the cache directory, the sims' call lists and the order of the log
 * lines.
 */
#include "presentation/manage_video.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/video_file_check.h"

#include "catalog/internet_connection.h"
#include "catalog/records.h"
#include "content_cache/manage_loaders.h"
#include "engine/math.h"
#include "engine/ui.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"
#include "platform/storage_layout.h"
#include "presentation/curved_canvas.h"
#include "presentation/manage_music.h"
#include "presentation/parse_data.h"
#include "presentation_scene.h"

namespace sheetlens {
namespace {

constexpr const char* kClipUrl = "https://cdn.test/videos/clip.mp4";
constexpr const char* kSongUrl = "https://cdn.test/audio/song.mp3";
constexpr const char* kHostedUrl = "https://www.youtube.com/watch?v=abc123";
constexpr const char* kListedStream = "https://media.test/listed-720";
constexpr const char* kReadyStream = "https://media.test/ready-720";
constexpr const char* kFailedLine = "WWW download had an error/ check internet connection";

// The scale defaults to 1, because a scale of 0 is reported as an issue and not applied.
MarkerRowContent VideoRow(std::string url, float scale = 1) {
    MarkerRowContent row;
    row.VideoURL = std::move(url);
    row.VideoScale = scale;
    return row;
}

// An audio bitrate of -1 marks a stream without sound, as the NoStreamWithSound case uses it.
VideoStream Stream(int resolution, int audioBitrate, std::string url) {
    return VideoStream{resolution, audioBitrate, true, std::move(url)};
}

// Dispatch, the video and audio presenters, the loading indicators and the retry panel on sim services.
// Unscripted downloads, videos and resolver calls fail the test unless a test expects them.
class VideoTest : public testing::PresentationScene {
  protected:
    // The hooks are installed before Build, so an unexpected call made while the scene is being
    // set up also fails the test.
    VideoTest() {
        FailUnscriptedDownloads();
        sim.videoPlayer->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });
        sim.videoLinkResolver->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });
        // The lambda runs inside the shared scene build, so the video and music presenters are
        // complete before the step that runs set-up.
        Build([this] {
            // The plane starts hidden; a test below checks that set-up shows it.
            plane = &Hidden("VideoPlane", arContent);
            view = &plane->AddComponent<TextureView>();
            curve = &plane->AddComponent<CurvedCanvas>();

            video = &engine.CreateObject("manageVideo").AddComponent<manageVideo>();
            video->NormalVideoPlane = plane;
            video->VideoAlpha = alpha;
            video->VideoOriginal = original;

            engine.CreateObject("manageMusic").AddComponent<manageMusic>();
        });
    }

    // Writes directly under the cache name, without the download and the check of its content. A
    // failed ASSERT here leaves this helper, not the test that called it.
    void PutInCache(const std::string& name, std::string_view content = "cached video") {
        ASSERT_TRUE(engine.platform().files->WriteText(CacheFile(name), content).ok());
    }
    // The video file the player will be handed for `name`, prepared at once with this frame size.
    void ScriptPlayer(const std::string& name, int width = 640, int height = 360) {
        // The key is the cache file's URL, not the row's link, because that is the address the
        // player is given.
        sim.videoPlayer->Script(CacheUrl(name), SimVideo::Prepared(width, height));
    }
    // A hosted link listing two streams, the better one prepared into a downloadable link.
    void ScriptHostedLink(const std::string& link) {
        // The prepared link differs from the listed one, so the URL that gets downloaded tells
        // whether the preparation was used.
        sim.videoLinkResolver->ScriptStreams(
            link, SimResolverAnswer::Streams(
                      {Stream(720, 128, kListedStream), Stream(360, 128, "https://media.test/360")}));
        sim.videoLinkResolver->ScriptPreparation(
            kListedStream, SimResolverAnswer::Streams({Stream(720, 128, kReadyStream)}));
    }

    // Null until an audio source exists, so tests assert on it before using it.
    SimAudioSource* Source() const {
        return sim.audio->Sources().empty() ? nullptr : sim.audio->Sources().front();
    }
    // Returns the index of the first log line with this prefix, or -1. Tests compare such indices
    // to prove order, and start with a check against 0 so that a missing line is noticed.
    int LineStartingWith(const std::string& prefix) const {
        const auto texts = logged->Texts();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // With a start position of 0, rfind can match only at the beginning, which makes it a
            // plain prefix test.
            if (texts[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Three seconds are well beyond the slowest download scripted here: 100 pumps take about 1.7 s
    // at 60 frames per second.
    void RunToEnd() { StepFor(3.0); }

    // Two separate objects, so comparing the pointers shows which material the view received.
    // Being members, they exist before the constructor body hands them to the presenter.
    std::shared_ptr<Material> alpha = std::make_shared<Material>(Material{"VideoAlpha", true});
    std::shared_ptr<Material> original = std::make_shared<Material>(Material{"VideoOriginal", false});
    SceneObject* plane = nullptr;
    TextureView* view = nullptr;
    CurvedCanvas* curve = nullptr;
    manageVideo* video = nullptr;
};

glm::vec3 Scale(const SceneObject& object) {
    return object.transform().localScale;
}

// ---- Set-up, placement and materials ------------------------------------------------------------------

TEST_F(VideoTest, SetUpShowsThePlaneAndTakesItsRectTransform) {
    EXPECT_TRUE(plane->activeSelf());
    // The scene fills in NormalVideoPlane alone; set-up derives VideoPlane and the rect transform
    // from it.
    EXPECT_EQ(video->VideoPlane, plane);
    EXPECT_EQ(video->rt, plane->rectTransform());
    EXPECT_EQ(video->DeviceDataPath, dir.str());
    // Set-up finds the link resolver itself. A later test clears this pointer to see what happens
    // without one.
    EXPECT_NE(video->_videoServices, nullptr);
}

// Holds one row's placement input and the state expected of the plane. On a cylinder, x and z of
// the scale come from the radius and y from the row's scale; on a flat plane all three are the
// scale.
struct PlacementCase {
    const char* name;
    const char* type;
    float scale;
    float radius;
    int blendAngle;
    bool onCylinder;
    glm::vec3 expectedScale;
    glm::vec3 expectedAngles;  // orientation 90 turns about x when flat, about y on a cylinder
    const char* typeLine;      // "" when none is expected
};
// GoogleTest finds this function through argument-dependent lookup and shows the case by its name.
// Without it, a struct that has no stream operator is printed as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoPlacementTest : public VideoTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(VideoPlacementTest, PlacesThePlaneFromTheRow) {
    const PlacementCase& c = GetParam();
    // With the file already cached, no download comes between the dispatch and the checks.
    PutInCache("clip.mp4");
    ScriptPlayer("clip.mp4");
    MarkerRowContent row = VideoRow(kClipUrl, c.scale);
    row.VideoType = c.type;
    row.VideoOrientation = 90;
    row.VideoPositionX = 1;
    row.VideoPositionY = -2;
    row.VideoPositionZ = 3;
    row.VideoCylinderRadius = c.radius;
    row.VideoCylinderBlendAngle = c.blendAngle;
    row.VideoLookAt = true;  // plays no part
    // No frame is stepped after this, so the placement has to be finished when the call returns.
    dispatch->parseSpreadsheetMetadata(row);

    EXPECT_EQ(video->cylinder, c.onCylinder);
    EXPECT_EQ(curve->vertexBending(), c.onCylinder);
    if (c.onCylinder) {
        EXPECT_EQ(curve->angle(), c.blendAngle);
    }
    EXPECT_EQ(video->rt->anchoredPosition3D(), glm::vec3(1, -2, 3));
    // Compares rotations by the angle between them. A quaternion and its negative are the same
    // rotation, so comparing components could fail on equal results; the tolerance takes up
    // rounding.
    EXPECT_LT(AngleDegrees(video->rt->localRotation, EulerDegrees(c.expectedAngles)), 1e-3F);
    EXPECT_EQ(Scale(*plane), c.expectedScale);
    EXPECT_TRUE(plane->activeSelf());
    EXPECT_TRUE(view->enabled());
    // The logged type is in lower case: CYLINDRICAL in the row gives "2. cylindrical". A flat
    // video must log no such line at all.
    if (*c.typeLine != '\0') {
        EXPECT_TRUE(logged->Contains(c.typeLine));
    } else {
        EXPECT_EQ(logged->CountContaining("2. "), 0);
    }
}

// Cylinder and cylindrical bend the plane however they are capitalised, while curved and flat
// leave it flat. Scale 0.5 with radius 2 gives (2, 0.5, 2) on a cylinder and (0.5, 0.5, 0.5) when
// flat. Radius 0 is applied as it is and gives a width of 0. Scale 0 skips the whole scaling, so
// even a cylinder of radius 2 stays at (1, 1, 1).
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoPlacementTest,
    ::testing::Values(
        PlacementCase{"EmptyTypeIsFlat", "", 0.5F, 2, 120, false, glm::vec3(0.5F), glm::vec3(90, 0, 0), ""},
        PlacementCase{"CurvedIsFlat", "curved", 2, 2, 120, false, glm::vec3(2), glm::vec3(90, 0, 0), ""},
        PlacementCase{"FlatIsFlat", "flat", 3, 0, 0, false, glm::vec3(3), glm::vec3(90, 0, 0), ""},
        PlacementCase{"CapitalisedCylinder", "Cylinder", 0.5F, 2, 120, true, glm::vec3(2, 0.5F, 2),
                      glm::vec3(0, 90, 0), "2. cylinder"},
        PlacementCase{"UpperCaseCylindrical", "CYLINDRICAL", 0.5F, 2, 120, true, glm::vec3(2, 0.5F, 2),
                      glm::vec3(0, 90, 0), "2. cylindrical"},
        PlacementCase{"ZeroRadiusGivesNoWidth", "cylinder", 1, 0, 45, true, glm::vec3(0, 1, 0),
                      glm::vec3(0, 90, 0), "2. cylinder"},
        // Scale 0 keeps the scale left by the unload that precedes every dispatch.
        PlacementCase{"ZeroScaleFlat", "", 0, 2, 0, false, glm::vec3(1), glm::vec3(90, 0, 0), ""},
        PlacementCase{"ZeroScaleCylinder", "cylinder", 0, 2, 30, true, glm::vec3(1), glm::vec3(0, 90, 0),
                      "2. cylinder"}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST_F(VideoTest, ZeroScaleIsLoggedAndKeepsTheScaleOfTheUnload) {
    PutInCache("clip.mp4");
    ScriptPlayer("clip.mp4");
    // Leaves a scale of 3 behind, so that the next check can tell a kept old scale from a reset
    // one.
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl, 3));
    EXPECT_EQ(Scale(*plane), glm::vec3(3));

    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl, 0));
    // The unload at the start of the dispatch set the scale back to 1, and the 0 was then not
    // applied. The result is therefore neither 3 nor 0.
    EXPECT_EQ(Scale(*plane), glm::vec3(1));
    EXPECT_EQ(logged->Count("Issue with the Scale size: 0"), 1);
}

// The material name is compared exactly, unlike the video type, which is matched without regard to
// case when the plane is placed.
TEST_F(VideoTest, MaterialIsTheTransparentOneOnlyForTheExactName) {
    PutInCache("clip.mp4");
    ScriptPlayer("clip.mp4");
    // Every name other than the exact one, including an empty one and the image presenter's
    // ImageTransparent, ends with the original material.
    const std::pair<const char*, std::shared_ptr<Material>> cases[] = {
        {"VideoAlpha", alpha}, {"videoalpha", original}, {"", original}, {"ImageTransparent", original}};
    for (const auto& [material, expected] : cases) {
        MarkerRowContent row = VideoRow(kClipUrl);
        row.VideoMaterial = material;
        dispatch->parseSpreadsheetMetadata(row);
        EXPECT_EQ(view->material, expected) << material;
    }
}

// ---- Alpha rescale ------------------------------------------------------------------------------------

struct RescaleCase {
    // The scale is checked twice: straight after the dispatch, when the frame size is still
    // unknown, and one frame later, when the player has reported it. An empty list of lines means
    // that no calculation may be logged.
    const char* name;
    const char* material;
    const char* type;
    int width;
    int height;
    float scale;
    float radius;
    glm::vec3 beforeFrameSize;
    glm::vec3 afterFrameSize;
    std::vector<std::string> lines;  // logged when the frame size is known
};
void PrintTo(const RescaleCase& c, std::ostream* os) {
    *os << c.name;
}

class AlphaRescaleTest : public VideoTest, public ::testing::WithParamInterface<RescaleCase> {};

TEST_P(AlphaRescaleTest, CorrectsTheHeightOnceTheFrameSizeIsKnown) {
    const RescaleCase& c = GetParam();
    PutInCache("clip.mp4");
    ScriptPlayer("clip.mp4", c.width, c.height);
    MarkerRowContent row = VideoRow(kClipUrl, c.scale);
    row.VideoMaterial = c.material;
    row.VideoType = c.type;
    row.VideoCylinderRadius = c.radius;
    dispatch->parseSpreadsheetMetadata(row);
    // Until the size is known, the plane has the same scale that a video with an ordinary material
    // would get.
    EXPECT_EQ(Scale(*plane), c.beforeFrameSize);

    // Drops the lines of the dispatch, so the checks below see just what learning the size has
    // logged.
    logged->Clear();
    Step();  // the player prepares the file and reports its size
    EXPECT_EQ(Scale(*plane), c.afterFrameSize);
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(logged->Contains(line)) << line;
    }
    // Having no lines to look for would prove nothing by itself, so this also makes sure that the
    // calculation did not run.
    if (c.lines.empty()) {
        EXPECT_EQ(logged->CountContaining("Calculate Result"), 0);
    }
}

// The factor is twice the height over the width: 2 * 360 / 640 = 1.125, so a flat plane of scale
// 0.5 gets a height of 0.5625. A square video gives 2, but 1 is applied in its place. The type
// counts as written here: cylinder skips the calculation, while Cylinder and cylindrical change y
// from 1 to 1.125 and keep the radius in x and z. Type flat logs the result without using it.
// Scale 0 now does take effect, since 0 * 1.125 brings the plane from 1 to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlphaRescaleTest,
    ::testing::Values(RescaleCase{"WideFlat",
                                  "VideoAlpha",
                                  "",
                                  640,
                                  360,
                                  0.5F,
                                  0,
                                  glm::vec3(0.5F),
                                  glm::vec3(0.5F, 0.5625F, 0.5F),
                                  {"Calculate Result: 1.125", "Set Video Scale: 0.5 * 1.125"}},
                      RescaleCase{"SquareIsNotDoubled",
                                  "VideoAlpha",
                                  "",
                                  360,
                                  360,
                                  0.5F,
                                  0,
                                  glm::vec3(0.5F),
                                  glm::vec3(0.5F),
                                  {"Calculate Result: 2", "Set Video Scale: 0.5 * 1"}},
                      RescaleCase{"ExactCylinderKeepsItsScale",
                                  "VideoAlpha",
                                  "cylinder",
                                  640,
                                  360,
                                  1,
                                  2,
                                  glm::vec3(2, 1, 2),
                                  glm::vec3(2, 1, 2),
                                  {}},
                      RescaleCase{"CapitalisedCylinderIsRescaled",
                                  "VideoAlpha",
                                  "Cylinder",
                                  640,
                                  360,
                                  1,
                                  2,
                                  glm::vec3(2, 1, 2),
                                  glm::vec3(2, 1.125F, 2),
                                  {"Calculate Result: 1.125", "1. cylinder"}},
                      RescaleCase{"CylindricalIsRescaled",
                                  "VideoAlpha",
                                  "cylindrical",
                                  640,
                                  360,
                                  1,
                                  2,
                                  glm::vec3(2, 1, 2),
                                  glm::vec3(2, 1.125F, 2),
                                  {"1. cylindrical"}},
                      RescaleCase{"OtherTypeIsNotRescaled",
                                  "VideoAlpha",
                                  "flat",
                                  640,
                                  360,
                                  0.5F,
                                  0,
                                  glm::vec3(0.5F),
                                  glm::vec3(0.5F),
                                  {"Calculate Result: 1.125", "1. flat"}},
                      RescaleCase{"LowerCaseMaterialIsNotTransparent",
                                  "videoalpha",
                                  "",
                                  640,
                                  360,
                                  0.5F,
                                  0,
                                  glm::vec3(0.5F),
                                  glm::vec3(0.5F),
                                  {}},
                      RescaleCase{"ZeroScaleCollapsesOnceSized",
                                  "VideoAlpha",
                                  "",
                                  640,
                                  360,
                                  0,
                                  0,
                                  glm::vec3(1),
                                  glm::vec3(0),
                                  {"Set Video Scale: 0 * 1.125"}}),
    [](const ::testing::TestParamInfo<RescaleCase>& info) { return std::string(info.param.name); });

// ---- Playback, frames and unloading -------------------------------------------------------------------

TEST_F(VideoTest, PlaysTheCachedFileAndCopiesItsFramesIntoTheTextureView) {
    PutInCache("clip.mp4");
    ScriptPlayer("clip.mp4", 64, 32);
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    // Checked without stepping a frame: a cached file is handed to the player during the dispatch
    // itself.
    EXPECT_TRUE(logged->Contains("LoadVideo: " + CacheUrl("clip.mp4")));
    EXPECT_EQ(sim.videoPlayer->LoadedUrl(), CacheUrl("clip.mp4"));
    EXPECT_TRUE(sim.videoPlayer->IsPlaying());

    // Gives the player time to prepare the file and deliver its first picture.
    Step(2);
    ASSERT_NE(view->texture, nullptr);
    EXPECT_EQ(view->texture->width(), 64);
    EXPECT_EQ(view->texture->height(), 32);
    // The revision changes when the texture is written, so an equal value after three more frames
    // shows that the same picture was not copied again.
    const std::uint64_t revision = view->texture->revision;
    Step(3);
    EXPECT_EQ(view->texture->revision, revision) << "an unchanged frame is not copied again";
}

TEST_F(VideoTest, UnloadStopsThePlayerAndResetsThePlaneInOrder) {
    PutInCache("clip.mp4");
    ScriptPlayer("clip.mp4");
    // Scale 2 and radius 3 leave no axis at 1, so the reset to 1 can be seen on all of them.
    MarkerRowContent row = VideoRow(kClipUrl, 2);
    row.VideoType = "cylinder";
    row.VideoCylinderRadius = 3;
    dispatch->parseSpreadsheetMetadata(row);
    Step(2);
    ASSERT_NE(view->texture, nullptr);
    // Switched on by hand, so that the unload has something to switch off.
    busy->SetActive(true);

    video->unloadVideo();
    EXPECT_EQ(Scale(*plane), glm::vec3(1));
    const std::vector<std::string>& calls = sim.videoPlayer->Calls();
    // Keeps the index below valid: with fewer than two calls, the unsigned subtraction would wrap
    // round.
    ASSERT_GE(calls.size(), 2U);
    // The order matters here: the player is stopped first and gives up its file afterwards.
    // Earlier entries in the list belong to the dispatch.
    EXPECT_EQ(calls[calls.size() - 2], "Stop");
    EXPECT_EQ(calls.back(), "Unload");
    EXPECT_FALSE(video->cylinder);
    EXPECT_FALSE(plane->activeSelf());
    EXPECT_FALSE(view->enabled());
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_EQ(view->texture, nullptr);
    EXPECT_EQ(view->material, original) << "the material stays until the next video";

    video->unloadVideo();  // harmless when nothing is loaded
    EXPECT_FALSE(plane->activeSelf());
}

TEST_F(VideoTest, ASecondVideoIsDrawnLikeTheFirst) {
    PutInCache("clip.mp4");
    PutInCache("reef.mp4");
    ScriptPlayer("clip.mp4");
    ScriptPlayer("reef.mp4", 320, 240);
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    Step(2);
    // Hides the plane and disables the view, so the next dispatch has to turn both on again.
    dispatch->unloadAll();
    dispatch->parseSpreadsheetMetadata(VideoRow("https://cdn.test/videos/reef.mp4"));
    EXPECT_TRUE(view->enabled());
    EXPECT_TRUE(plane->activeSelf());
    Step(2);
    ASSERT_NE(view->texture, nullptr);
    // The first video was 640 wide, so 320 proves that the texture now belongs to the second one.
    EXPECT_EQ(view->texture->width(), 320);
}

// ---- The cache step: naming, rewriting, hit and miss ---------------------------------------------------

struct NamingCase {
    const char* name;
    std::string link;
    std::string cacheName;
    std::string downloadedFrom;
    bool resolved;  // through the link resolver
};
void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoNamingTest : public VideoTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(VideoNamingTest, DownloadsUnderTheDerivedNameAndPlaysFromTheCache) {
    const NamingCase& c = GetParam();
    // Plain links get no resolver script, so consulting the resolver for one of them would fail
    // the test.
    if (c.resolved) {
        ScriptHostedLink(c.link);
    }
    sim.downloads->Script(c.downloadedFrom, SimResponse::Text("video bytes"));
    ScriptPlayer(c.cacheName);
    dispatch->parseSpreadsheetMetadata(VideoRow(c.link));
    RunToEnd();

    // The whole list is compared, so there was one download and it used the derived URL.
    EXPECT_EQ(sim.downloads->StartedUrls(), std::vector<std::string>{c.downloadedFrom});
    EXPECT_EQ(ReadCache(c.cacheName), "video bytes");
    // The field holds the cache name for every kind of link, not just for hosted ones.
    EXPECT_EQ(video->YoutubeFileName, c.cacheName);
    const std::string path = CacheFile(c.cacheName);
    const int downloading = Line("Downloading Video: " + path);
    const int saved = Line("File Saved (Video): " + path);
    const int starting = Line("Downloaded. Starting: " + c.cacheName);
    const int loading = Line("LoadVideo: " + CacheUrl(c.cacheName));
    // A missing line has index -1. This check rules that out for the first line, and the strictly
    // rising chain then rules it out for the rest.
    EXPECT_LE(0, downloading);
    EXPECT_LT(downloading, saved);
    EXPECT_LT(saved, starting);
    EXPECT_LT(starting, loading);
    EXPECT_EQ(sim.videoPlayer->LoadedUrl(), CacheUrl(c.cacheName));
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_FALSE(repeatPanel->activeSelf());
    if (c.resolved) {
        // The resolver is used in a fixed sequence: validate the link, list its streams, prepare
        // the chosen one. The better stream of 720 is the one prepared.
        EXPECT_EQ(sim.videoLinkResolver->Calls(),
                  (std::vector<std::string>{"IsValidLink " + c.link, "FetchStreams " + c.link,
                                            std::string("Prepare ") + kListedStream}));
        EXPECT_TRUE(logged->Contains(std::string("YOUTUBE URL (PATH): ") + kReadyStream));
    } else {
        EXPECT_TRUE(sim.videoLinkResolver->Calls().empty());
    }
}

// A plain link is named after its last path part, query included: clip.mp4?dl=1. A link that ends
// in a slash has no such part and gets the digest of the whole link plus .mp4. A shared-drive open
// link is named by its id and fetched through another address. For hosted videos the id gives the
// name, so the long and the short link both lead to abc123.mp4 and share one cached file.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoNamingTest,
    ::testing::Values(
        NamingCase{"PlainMp4", kClipUrl, "clip.mp4", kClipUrl, false},
        NamingCase{"PlainMov", "https://cdn.test/videos/clip.mov", "clip.mov",
                   "https://cdn.test/videos/clip.mov", false},
        NamingCase{"PlainWithQuery", "https://cdn.test/v/clip.mp4?dl=1", "clip.mp4?dl=1",
                   "https://cdn.test/v/clip.mp4?dl=1", false},
        NamingCase{"PlainEndingInSlash", "https://cdn.test/videos/",
                   HexDigest("https://cdn.test/videos/") + ".mp4", "https://cdn.test/videos/", false},
        NamingCase{"SharedDriveOpenLink", "https://drive.google.com/open?id=F1le_Id", "F1le_Id.mp4",
                   "http://drive.google.com/uc?id=F1le_Id", false},
        // Another shared-drive form keeps its slashes: it is fetched unchanged under a digest name.
        NamingCase{"SharedDriveOtherForm", "https://drive.google.com/file/d/F1le/view",
                   HexDigest("https://drive.google.com/file/d/F1le/view") + ".mp4",
                   "https://drive.google.com/file/d/F1le/view", false},
        NamingCase{"HostedLongLink", kHostedUrl, "abc123.mp4", kReadyStream, true},
        NamingCase{"HostedShortLink", "https://youtu.be/abc123", "abc123.mp4", kReadyStream, true},
        NamingCase{"HostedPlainSchemeLink", "http://www.youtube.com/watch?v=abc123", "abc123.mp4",
                   kReadyStream, true},
        // The extra query text stays in the name, and the whole link goes to the resolver.
        NamingCase{"HostedWithExtraQuery", "https://www.youtube.com/watch?v=abc123&t=10", "abc123&t=10.mp4",
                   kReadyStream, true}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

TEST_F(VideoTest, ACachedHostedVideoPlaysOfflineWithoutTheResolver) {
    // With the network off, success cannot come from a download.
    sim.network->Set(false);
    PutInCache("abc123.mp4");
    ScriptPlayer("abc123.mp4");
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));

    EXPECT_TRUE(logged->Contains("(Video) was already downloaded: abc123.mp4  LOADING VIDEO... "));
    EXPECT_EQ(sim.videoPlayer->LoadedUrl(), CacheUrl("abc123.mp4"));
    EXPECT_FALSE(busy->activeSelf());
    // Lets time pass before the empty lists are checked, so work that began late would be caught
    // as well.
    RunToEnd();
    EXPECT_TRUE(sim.videoLinkResolver->Calls().empty());
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_EQ(logged->CountContaining("Downloading Video"), 0);
}

TEST_F(VideoTest, ProgressIsReportedEveryTenthOfASecondWhileDownloading) {
    SimResponse response = SimResponse::Text("video bytes");
    response.pumpsUntilDone = 60;  // one second at 60 frames per second
    // Gives the download a new progress value at every pump, up to 0.59. A bar that moves less
    // often than every frame is therefore limited by the polling, not by the source.
    for (int pump = 1; pump < 60; ++pump) {
        response.progressSteps.push_back(static_cast<float>(pump) / 100);
    }
    sim.downloads->Script(kClipUrl, response);
    ScriptPlayer("clip.mp4");
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    EXPECT_TRUE(busy->activeSelf());

    std::vector<std::uint64_t> updateFrames;
    float shown = loaders->ContentSlider->value();
    // Ten frames more than the download needs, so the loop also sees the indicator being hidden
    // and the bar emptied.
    for (int frame = 0; frame < 70; ++frame) {
        Step();
        if (loaders->ContentSlider->value() != shown) {
            shown = loaders->ContentSlider->value();
            updateFrames.push_back(engine.time().frameCount);
            // Once the busy indicator is hidden, the bar is set to 0 and the percentage text no
            // longer has to match it.
            if (busy->activeSelf()) {
                EXPECT_EQ(loaders->LoadPercentageText->text, manageLoaders::PercentageText(shown));
            }
        }
    }
    // Sixty frames with 6 or 7 between updates leave room for at least 8. The fatal check also
    // keeps the loop bound below from wrapping on an empty list.
    ASSERT_GE(updateFrames.size(), 8U);
    // Leaves out the final update, which is the emptying of the bar and can come at any distance
    // from the last poll.
    for (std::size_t i = 1; i + 1 < updateFrames.size(); ++i) {
        const std::uint64_t gap = updateFrames[i] - updateFrames[i - 1];
        // A tenth of a second is 6 frames at 60 per second. Rounding in the added frame times can
        // put the end of the wait one frame later.
        EXPECT_TRUE(gap == 6 || gap == 7) << "update " << i << " after " << gap << " frames";
    }
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_EQ(loaders->ContentSlider->value(), 0) << "hiding the busy indicator empties the bar";
    EXPECT_TRUE(Cached("clip.mp4"));
}

TEST_F(VideoTest, AFailedDownloadShowsRetryWritesNothingAndStillHandsTheFileToThePlayer) {
    // The answer has a body, so the test also shows that the text of an error page is not stored
    // as a video.
    sim.downloads->Script(kClipUrl, SimResponse::Text("not found", 404));
    // Nothing will be in the cache, so the player is scripted to fail on the URL it is still
    // given.
    sim.videoPlayer->Script(CacheUrl("clip.mp4"), SimVideo::Unopenable());
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    RunToEnd();

    EXPECT_TRUE(repeatPanel->activeSelf());
    // The reason follows the fixed message directly, with no separator between them.
    EXPECT_TRUE(logged->Contains(std::string(kFailedLine) + "HTTP 404"));
    const std::vector<LogLine> lines = logged->Lines();
    // The line is looked up once more because its level matters too, and Contains is given the
    // text alone.
    const auto failed = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.text == std::string(kFailedLine) + "HTTP 404";
    });
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(failed->level, LogLevel::Error) << "as a failed model or sound download is";
    EXPECT_FALSE(Cached("clip.mp4"));
    EXPECT_TRUE(busy->activeSelf()) << "the busy indicator stays on after a failure";
    EXPECT_EQ(logged->CountContaining("File Saved"), 0);
    EXPECT_TRUE(logged->Contains("Downloaded. Starting: clip.mp4"));
    // A failure does not end the sequence: the player is still asked for the cache file, and the
    // plane stays visible.
    EXPECT_EQ(sim.videoPlayer->LoadedUrl(), CacheUrl("clip.mp4"));
    EXPECT_TRUE(plane->activeSelf());
}

TEST_F(VideoTest, LinksOtherThanHttpAreRefusedLikeAFailedDownload) {
    for (const char* link : {"file:///etc/passwd", "ftp://cdn.test/clip.mp4", "clip.mp4"}) {
        // The log and the panel are reset for every link; otherwise the outcome of the previous
        // one could satisfy the checks.
        logged->Clear();
        repeatPanel->SetActive(false);
        // The refused link still gets a cache name, and the player is asked for the file under it.
        sim.videoPlayer->Script(CacheUrl(VideoCacheName(link)), SimVideo::Unopenable());
        dispatch->parseSpreadsheetMetadata(VideoRow(link));
        RunToEnd();
        EXPECT_TRUE(repeatPanel->activeSelf()) << link;
        EXPECT_EQ(logged->CountContaining("Video link refused"), 1) << link;
        EXPECT_FALSE(Cached(VideoCacheName(link))) << link;
    }
    // Stands after the loop to cover all three links: the refusal comes before any request is
    // made.
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
}

TEST_F(VideoTest, UnloadingDuringADownloadAbandonsItAndWritesNothing) {
    SimResponse slow = SimResponse::Text("video bytes");
    // About 1.7 s at 60 frames per second, so the unload after 10 frames falls well inside the
    // download.
    slow.pumpsUntilDone = 100;
    sim.downloads->Script(kClipUrl, slow);
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    Step(10);
    dispatch->unloadAll();
    // Longer than the rest of the download would take. Had it merely been hidden and not
    // abandoned, the file and the log line would appear by now.
    RunToEnd();

    EXPECT_EQ(sim.downloads->AbandonedUrls(), std::vector<std::string>{kClipUrl});
    EXPECT_FALSE(Cached("clip.mp4"));
    // The player has no script in this test, so an attempt to load the file would also be reported
    // by the hook.
    EXPECT_TRUE(sim.videoPlayer->LoadedUrl().empty());
    EXPECT_EQ(logged->CountContaining("Downloaded. Starting"), 0);
    EXPECT_FALSE(busy->activeSelf());
}

// ---- Link resolution failures ------------------------------------------------------------------------

struct ResolutionCase {
    // One way in which resolving a hosted link can fail. When validLink is false, the streams are
    // not used, because the resolver rejects the link before they are asked for.
    const char* name;
    bool validLink;
    SimResolverAnswer streams;
    std::vector<std::string> errorLines;
};
void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolutionFailureTest : public VideoTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionFailureTest, EndsWithoutALinkAndFailsLikeADownload) {
    const ResolutionCase& c = GetParam();
    if (c.validLink) {
        sim.videoLinkResolver->ScriptStreams(kHostedUrl, c.streams);
    } else {
        sim.videoLinkResolver->ScriptInvalidLink(kHostedUrl);
    }
    // Although there is no link to download, the player is still given the cache name, so it needs
    // a script.
    sim.videoPlayer->Script(CacheUrl("abc123.mp4"), SimVideo::Unopenable());
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));
    RunToEnd();

    std::vector<std::string> errors;
    for (const LogLine& line : logged->Lines()) {
        // Keeps the resolver's own error lines apart from other errors in the log, so the
        // comparison below can demand the exact lines in their exact order.
        if (line.level == LogLevel::Error && line.text.rfind("[Corvillax", 0) == 0) {
            errors.push_back(line.text);
        }
    }
    EXPECT_EQ(errors, c.errorLines);
    // An empty link is how a failed resolution appears to the download step, which then starts no
    // request and offers the retry panel.
    EXPECT_TRUE(video->YouTubeURL_mp4.empty());
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_TRUE(repeatPanel->activeSelf());
    EXPECT_EQ(repeatText->text, InternetConnection::kDownloadFailedText);
    EXPECT_FALSE(Cached("abc123.mp4"));
    EXPECT_TRUE(logged->Contains("Downloaded. Starting: abc123.mp4"));
    // The network did not fail, and the user is not told it did.
    EXPECT_EQ(logged->CountContaining("check internet connection"), 0);
}

TEST_F(VideoTest, WithoutAResolverAHostedLinkSaysSoAndOffersRetry) {
    // Cleared after set-up, which has already run in the fixture's constructor and would have
    // filled it in.
    video->_videoServices = nullptr;
    sim.videoPlayer->Script(CacheUrl("abc123.mp4"), SimVideo::Unopenable());
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));
    RunToEnd();

    EXPECT_TRUE(logged->Contains("no video link resolver configured"));
    // The cause is a missing service, so the line about the internet connection must not appear.
    EXPECT_EQ(logged->CountContaining("check internet connection"), 0);
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_TRUE(repeatPanel->activeSelf());
    EXPECT_TRUE(logged->Contains("Downloaded. Starting: abc123.mp4"));
}

// As in the browser, which cannot run the desktop's resolver program.
TEST_F(VideoTest, AResolverThatCannotWorkHereSaysWhyOnTheRetryPanelUntilItHides) {
    const std::string why = "Video-hosting links need the desktop viewer's video link resolver";
    // The resolver reports beforehand that it cannot work. The empty call list below shows that it
    // is then not even asked whether the link is valid.
    sim.videoLinkResolver->ScriptUnavailable(why);
    sim.videoPlayer->Script(CacheUrl("abc123.mp4"), SimVideo::Unopenable());
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));
    RunToEnd();

    // The log gets the reason together with the link, while the retry panel shows the reason
    // alone.
    EXPECT_TRUE(logged->Contains(why + ": " + kHostedUrl));
    EXPECT_TRUE(sim.videoLinkResolver->Calls().empty());
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_EQ(logged->CountContaining("check internet connection"), 0);
    EXPECT_TRUE(repeatPanel->activeSelf());
    EXPECT_EQ(repeatText->text, why);

    // A later failure of another kind shows the panel's own text.
    connection->CloseRepeatDownload();
    EXPECT_FALSE(repeatPanel->activeSelf());
    EXPECT_EQ(repeatText->text, InternetConnection::kDownloadFailedText);
}

// A rejected link adds no error line of this kind. A failed fetch logs two: its own reason first,
// then the general one. A list whose one stream has no sound ends exactly like an empty list,
// because such a stream is not chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionFailureTest,
    ::testing::Values(ResolutionCase{"LinkRejected", false, {}, {}},
                      ResolutionCase{"FetchFails",
                                     true,
                                     SimResolverAnswer::Failure("quota"),
                                     {"[Corvillax.GetVideos] quota",
                                      "[Corvillax.VideoPathPreparing] Can't get service video information"}},
                      ResolutionCase{"NoStreamWithSound",
                                     true,
                                     SimResolverAnswer::Streams({Stream(1080, -1, "https://m/mute")}),
                                     {"[Corvillax.VideoPathPreparing] Can't get service video information"}},
                      ResolutionCase{"NoStreamsAtAll",
                                     true,
                                     SimResolverAnswer::Streams({}),
                                     {"[Corvillax.VideoPathPreparing] Can't get service video information"}}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

TEST_F(VideoTest, AFailedPreparationKeepsTheListedLink) {
    sim.videoLinkResolver->ScriptStreams(kHostedUrl,
                                         SimResolverAnswer::Streams({Stream(720, 128, kListedStream)}));
    // The preparation fails after a stream has been chosen, so there is still a usable link to
    // fall back on.
    sim.videoLinkResolver->ScriptPreparation(kListedStream, SimResolverAnswer::Failure("cipher changed"));
    sim.downloads->Script(kListedStream, SimResponse::Text("listed bytes"));
    ScriptPlayer("abc123.mp4");
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));
    RunToEnd();

    EXPECT_TRUE(logged->Contains("[Corvillax.Decrypt] cipher changed"));
    // The listed URL is kept and downloaded, so this failure costs a log line but not the video.
    EXPECT_EQ(video->YouTubeURL_mp4, kListedStream);
    EXPECT_EQ(ReadCache("abc123.mp4"), "listed bytes");
}

TEST_F(VideoTest, AStreamFromElsewhereIsNotPrepared) {
    VideoStream direct = Stream(480, 96, "https://mirror.test/direct");
    // This flag alone makes the difference: a stream that is not from the hosting service is
    // downloaded from its listed URL.
    direct.videoHosting = false;
    sim.videoLinkResolver->ScriptStreams(kHostedUrl, SimResolverAnswer::Streams({direct}));
    sim.downloads->Script(direct.url, SimResponse::Text("direct bytes"));
    ScriptPlayer("abc123.mp4");
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));
    RunToEnd();

    // The full call list ends after FetchStreams, which proves that no preparation was asked for.
    EXPECT_EQ(sim.videoLinkResolver->Calls(),
              (std::vector<std::string>{std::string("IsValidLink ") + kHostedUrl,
                                        std::string("FetchStreams ") + kHostedUrl}));
    EXPECT_EQ(ReadCache("abc123.mp4"), "direct bytes");
}

TEST_F(VideoTest, ASecondHostedVideoWhoseResolutionFailsGetsNothingOfTheFirst) {
    // The first video has to succeed, so that a resolved link is left behind for the second to
    // pick up by mistake.
    ScriptHostedLink(kHostedUrl);
    sim.downloads->Script(kReadyStream, SimResponse::Text("first video"));
    ScriptPlayer("abc123.mp4");
    dispatch->parseSpreadsheetMetadata(VideoRow(kHostedUrl));
    RunToEnd();
    ASSERT_EQ(ReadCache("abc123.mp4"), "first video");

    const std::string second = "https://youtu.be/zzz999";
    sim.videoLinkResolver->ScriptStreams(second, SimResolverAnswer::Failure("gone"));
    sim.videoPlayer->Script(CacheUrl("zzz999.mp4"), SimVideo::Unopenable());
    dispatch->parseSpreadsheetMetadata(VideoRow(second));
    RunToEnd();

    // Had the first link been reused, the first video would now be stored as zzz999.mp4 and would
    // play for the wrong row from then on.
    EXPECT_FALSE(Cached("zzz999.mp4"));
    // Compares the whole list: the one download is still that of the first video.
    EXPECT_EQ(sim.downloads->StartedUrls(), std::vector<std::string>{kReadyStream});
    EXPECT_TRUE(repeatPanel->activeSelf());
}

TEST_F(VideoTest, ADownloadThatDoesNotOpenAsAVideoIsNotCached) {
    const std::string page = "<html><body>Quota exceeded</body></html>";
    // The server answers with success, but the body is a web page. The status cannot reveal that,
    // so the content check has to.
    sim.videoCheck->RefuseContents(page);
    sim.downloads->Script(kClipUrl, SimResponse::Text(page));
    sim.videoPlayer->Script(CacheUrl("clip.mp4"), SimVideo::Unopenable());
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    RunToEnd();

    ASSERT_EQ(sim.videoCheck->CheckedPaths().size(), 1U);
    EXPECT_FALSE(Cached("clip.mp4"));
    // The name that marks an unchecked file must be gone as well, so a refused download leaves
    // nothing behind in the cache.
    EXPECT_FALSE(Cached(".clip.mp4.unchecked"));
    EXPECT_EQ(LineStartingWith("Video not cached, the download does not open as a video: " +
                               std::string(kClipUrl)) >= 0,
              true);
    // Here -1 is the wanted answer: the line that reports a saved file must be absent.
    EXPECT_EQ(Line("File Saved (Video): " + CacheFile("clip.mp4")), -1);
    EXPECT_TRUE(repeatPanel->activeSelf());

    // The next time the same link brings a video, it is cached and played.
    sim.downloads->Script(kClipUrl, SimResponse::Text("video bytes"));
    ScriptPlayer("clip.mp4");
    // Because the refused page was not cached, the same link is downloaded again and not served
    // from the cache.
    dispatch->parseSpreadsheetMetadata(VideoRow(kClipUrl));
    RunToEnd();
    EXPECT_EQ(ReadCache("clip.mp4"), "video bytes");
}

// A file is judged by its first bytes. The names used here have no extension, so they cannot help
// the check.
TEST(SignatureVideoCheckTest, KnowsVideoContainersFromOtherFiles) {
    testing::TempDir dir;
    const struct {
        const char* name;
        // The length is passed to the string where the bytes include zeros, since a plain literal
        // would end at the first one. The mp4 literal is split after \x20 because a hex escape
        // takes in every hex digit that follows, and the f of ftyp is one.
        std::string head;
        bool video;
    } cases[] = {
        {"mp4",
         std::string("\0\0\0\x20"
                     "ftypisom\0\0\x02\0isomiso2",
                     24),
         true},
        {"mov",
         std::string("\0\0\0\x08"
                     "wide\0\0\0\0mdat",
                     16),
         true},
        {"webm", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81", 12), true},
        {"avi",
         std::string("RIFF\x10\0\0\0"
                     "AVI LIST",
                     16),
         true},
        {"ts", std::string("\x47") + std::string(187, '\xFF') + "\x47" + std::string(10, '\0'), true},
        {"html", "<!DOCTYPE html><html><body>Sign in</body></html>", false},
        {"sync byte once", std::string("\x47") + std::string(300, 'x'), false},
        {"short", "ftyp", false},
        {"gzip", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xcb\x48", 12), false},
    };
    SignatureVideoCheck check;
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is checked. Binary mode keeps the bytes as they are on every
        // platform.
        std::ofstream(path, std::ios::binary) << c.head;
        // The ts case repeats its first byte after 1 + 187 = 188 bytes and passes. The same byte
        // at the start alone is not enough, as "sync byte once" shows.
        EXPECT_EQ(check.Check(path).ok(), c.video) << c.name;
    }
    // A file that cannot be read counts as a failed check.
    EXPECT_FALSE(check.Check(dir / "missing").ok());
}

// ---- The row's audio ----------------------------------------------------------------------------------

TEST_F(VideoTest, UncachedVideoAndAudioDownloadInTurnAndTheAudioPlaysBeforeTheVideo) {
    sim.downloads->Script(kClipUrl, SimResponse::Text("video bytes"));
    sim.downloads->Script(kSongUrl, SimResponse::Text("song bytes"));
    ScriptPlayer("clip.mp4");
    MarkerRowContent row = VideoRow(kClipUrl);
    row.AudioURL = kSongUrl;
    // Differs from full volume, so the check at the end can tell that the row's value survived the
    // wait for the video download.
    row.AudioVolume = 0.5F;
    dispatch->parseSpreadsheetMetadata(row);
    RunToEnd();

    // The order counts: the song is requested after the clip, not alongside it.
    EXPECT_EQ(sim.downloads->StartedUrls(), (std::vector<std::string>{kClipUrl, kSongUrl}));
    const int saved = Line("File Saved (Video): " + CacheFile("clip.mp4"));
    const int music = Line("Download music from video script");
    const int playing = LineStartingWith("Audio Downloaded from Server.");
    const int loading = Line("LoadVideo: " + CacheUrl("clip.mp4"));
    // Saving the clip starts the song, and the clip is loaded into the player only once the song
    // plays. The first check rules out a missing line, as an index of -1 would pass the next one.
    EXPECT_LE(0, saved);
    EXPECT_LT(saved, music);
    EXPECT_LT(music, playing);
    EXPECT_LT(playing, loading);
    ASSERT_NE(Source(), nullptr);
    EXPECT_TRUE(Source()->IsPlaying());
    EXPECT_EQ(Source()->ClipData(), "song bytes");
    EXPECT_FLOAT_EQ(Source()->Volume(), 0.5F) << "the deferred audio plays at the row's volume";
    EXPECT_TRUE(Cached("song.mp3"));
}

TEST_F(VideoTest, CachedVideoAndAudioPlayTheAudioFirst) {
    PutInCache("clip.mp4");
    PutInCache("song.mp3", "cached song");
    ScriptPlayer("clip.mp4");
    // A cached song is still read through the download service, by its file URL. The status is 0
    // because a file has no HTTP status.
    sim.downloads->Script(CacheUrl("song.mp3"), SimResponse::Text("cached song", 0));
    MarkerRowContent row = VideoRow(kClipUrl);
    row.AudioURL = kSongUrl;
    dispatch->parseSpreadsheetMetadata(row);
    RunToEnd();

    const int fromCache = LineStartingWith("Audio Loaded from CACHE.");
    const int loading = Line("LoadVideo: " + CacheUrl("clip.mp4"));
    EXPECT_LE(0, fromCache);
    EXPECT_LT(fromCache, loading);
    // That line belongs to the path on which the video had to be downloaded first; with both files
    // cached it is not taken.
    EXPECT_EQ(logged->CountContaining("Download music from video script"), 0);
    ASSERT_NE(Source(), nullptr);
    EXPECT_EQ(Source()->ClipData(), "cached song");
}

TEST_F(VideoTest, AFailedVideoDownloadStillPlaysTheRowsAudio) {
    // A transport failure has no HTTP status, so its own text ends up in the log line checked
    // below.
    sim.downloads->Script(kClipUrl, SimResponse::Failure("connection reset"));
    sim.downloads->Script(kSongUrl, SimResponse::Text("song bytes"));
    sim.videoPlayer->Script(CacheUrl("clip.mp4"), SimVideo::Unopenable());
    MarkerRowContent row = VideoRow(kClipUrl);
    row.AudioURL = kSongUrl;
    dispatch->parseSpreadsheetMetadata(row);
    RunToEnd();

    EXPECT_TRUE(repeatPanel->activeSelf());
    EXPECT_TRUE(logged->Contains(std::string(kFailedLine) + "connection reset"));
    ASSERT_NE(Source(), nullptr);
    // The audio does not depend on the video: the song is still fetched and played after the clip
    // has failed.
    EXPECT_TRUE(Source()->IsPlaying());
    EXPECT_TRUE(logged->Contains("Downloaded. Starting: clip.mp4"));
    EXPECT_FALSE(Cached("clip.mp4"));
}

TEST_F(VideoTest, UnloadingTheVideoStopsTheAudioPreloadItStarted) {
    sim.downloads->Script(kClipUrl, SimResponse::Text("video bytes"));
    SimResponse slowSong = SimResponse::Text("song bytes");
    // Keeps the song running when the unload comes: it needs 100 pumps, and the test steps about
    // 30 frames before that.
    slowSong.pumpsUntilDone = 100;
    sim.downloads->Script(kSongUrl, slowSong);
    ScriptPlayer("clip.mp4");
    MarkerRowContent row = VideoRow(kClipUrl);
    row.AudioURL = kSongUrl;
    dispatch->parseSpreadsheetMetadata(row);
    StepFor(0.5);
    // The single running download is the song, so the clip is finished and its audio preload has
    // begun.
    ASSERT_EQ(sim.downloads->RunningCount(), 1U);

    // Called on the video presenter directly, not through unloadAll, so the download must be
    // stopped by the presenter that started it.
    video->unloadVideo();
    EXPECT_EQ(sim.downloads->AbandonedUrls(), std::vector<std::string>{kSongUrl});
    EXPECT_FALSE(Cached("song.mp3"));
}

}  // namespace
}  // namespace sheetlens
