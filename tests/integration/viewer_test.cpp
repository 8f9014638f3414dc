// The viewer on screen: the main scene's panels, golden images drawn off screen, content drawn over
// the marker in the camera picture, the demo on a used data directory and a script in an SDL window.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "demo_command.h"
#include "drawing/scene_drawing.h"
#include "engine/ui.h"
#include "platform/desktop/display/display.h"
#include "platform/desktop/gestures/sdl_gestures.h"
#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/files.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "presentation/curved_canvas.h"
#include "presentation/model_view.h"
#include "presentation/touch_gestures.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "support/temp_dir.h"
#include "tracking/ar_camera.h"
#include "view_command.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

using Rgba = std::array<int, 4>;

// Coordinates outside the picture give the nearest edge pixel, so a point computed by projection
// may lie a little off screen. The picture must not be empty: a width of 0 would give std::clamp
// an upper bound below its lower one. The channels come back as int, so that callers can subtract
// them without wrapping.
Rgba PixelAt(const Image& image, int x, int y) {
    x = std::clamp(x, 0, image.width - 1);
    y = std::clamp(y, 0, image.height - 1);
    const auto at = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

// Alpha is not compared, and the tolerance is inclusive: with 32, channels 100 and 132 are near,
// 100 and 133 are not.
bool Near(const Rgba& a, const Rgba& b, int tolerance) {
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

// An unset variable gives an empty path, which some of the tests assert against before they start
// a server on it.
fs::path Samples() {
    const char* samples = std::getenv("SHEETLENS_SAMPLES");
    return samples != nullptr ? fs::path(samples) : fs::path();
}

// Golden images: a pixel differs when a channel is off by more than 32 levels; up to 1% of the
// pixels may differ (font hinting and filtering vary a little between GL drivers). With
// SHEETLENS_UPDATE_GOLDEN=1 the drawn image becomes the new golden image instead, for review.
void ExpectMatchesGolden(const Image& drawn, const std::string& name) {
    const fs::path golden = fs::path(SHEETLENS_GOLDEN_DIR) / (name + ".png");
    PngJpegPictureCodec codec;
    // Only the presence of the variable counts, so an empty value or a 0 also rewrites the golden
    // image. The function then returns without comparing anything.
    if (std::getenv("SHEETLENS_UPDATE_GOLDEN") != nullptr) {
        auto png = codec.EncodePng(drawn);
        ASSERT_TRUE(png);
        ASSERT_TRUE(WriteFileAtomically(golden.string(), *png));
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no golden image " << golden << " (SHEETLENS_UPDATE_GOLDEN=1 writes it)";
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    Result<Image> expected = codec.Decode(bytes);
    ASSERT_TRUE(expected) << expected.error();
    // The sizes must agree before the loop, because PixelAt clamps: with a smaller golden image it
    // would compare repeated edge pixels and not report the difference in size.
    ASSERT_EQ(expected->width, drawn.width);
    ASSERT_EQ(expected->height, drawn.height);
    int differing = 0;
    for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
            differing += Near(PixelAt(drawn, x, y), PixelAt(*expected, x, y), 32) ? 0 : 1;
        }
    }
    // At 180 x 320 there are 57600 pixels, so 576 may differ and 577 fail.
    const auto total = static_cast<double>(drawn.width) * drawn.height;
    EXPECT_LE(differing, total * 0.01) << name << ": " << differing << " pixels differ";
    // On a mismatch the drawn picture is kept in the temporary directory, to be looked at beside
    // the golden one. A failed write is ignored, since the test has failed already.
    if (differing > total * 0.01) {
        auto png = codec.EncodePng(drawn);
        if (png) {
            (void)WriteFileAtomically((fs::temp_directory_path() / (name + ".actual.png")).string(), *png);
        }
    }
}

// The file goes through text, and an empty text gives nullopt, so a file of zero bytes counts as
// having nothing to read. The conversion from char keeps the bytes: where char is signed, -119
// becomes 137 again.
std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path) {
    const std::string text = testing::ReadFileText(path);
    if (text.empty()) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool HasGl() {
    // The static is initialised on the first call only, so the trial renderer is made once per
    // process and dropped at once; later calls return the remembered answer.
    static const bool has = static_cast<bool>(MakeOffscreenRenderer({4, 4}));
    return has;
}

// The main scene on the sample catalog, drawn off screen at a small size.
class ViewerSceneTest : public ::testing::Test {
  protected:
    void Start(bool drawn, TrackerChoice tracker = TrackerChoice::Scripted, ScreenSize screen = {180, 320}) {
        ASSERT_FALSE(Samples().empty());
        auto started = SampleServer::Start(Samples().string());
        ASSERT_TRUE(started) << started.error();
        server = std::move(started).value();
        nlohmann::json settings = server->Settings(dir / "data");
        settings["app"]["screen"] = {{"width", screen.width}, {"height", screen.height}};
        auto created =
            Session::Create(settings, tracker, drawn ? DrawingChoice::Offscreen : DrawingChoice::Null);
        ASSERT_TRUE(created) << created.error();
        viewer = std::move(created).value();
        runner = std::make_unique<ScriptRunner>(viewer->engine(), viewer->logged());
        AddRunnerVerbs(*runner, *viewer);
        // Real transfers need a little wall-clock time per frame, as in `sheetlens run`.
        runner->OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
    }
    void Play(const std::string& script) {
        auto steps = ParseScript(script);
        ASSERT_TRUE(steps) << steps.error();
        Status played = runner->Run(*steps);
        ASSERT_TRUE(played) << played.error();
    }
    bool Active(const char* name) {
        SceneObject* object = viewer->engine().Find(name, IncludeInactive::Yes);
        return object != nullptr && object->activeInHierarchy();
    }
    Image Screen() {
        viewer->engine().Tick(1.0 / 60);
        auto pixels = viewer->engine().platform().renderer->ReadScreenPixels();
        EXPECT_TRUE(pixels);
        return pixels ? *pixels : Image{};
    }

    testing::TempDir dir;
    std::unique_ptr<SampleServer> server;
    std::unique_ptr<Session> viewer;
    std::unique_ptr<ScriptRunner> runner;
};

TEST_F(ViewerSceneTest, TheDetailsPanelShowsOnlyWhileACategoryIsOpen) {
    Start(false);
    struct Case {
        const char* script;
        std::vector<const char*> active;
        std::vector<const char*> inactive;
    };
    // The cases depend on their order, since each script starts from the state the one before it
    // left: the list, then the details of category 1, then back to the list.
    const Case cases[] = {
        {"wait-active 2\nframes 2", {"CategorySelectionPanel"}, {"CategoryDetails", "VexlorPanel"}},
        {"click 1",
         {"CategoryDetails", "DownloadPanel", "BackButton"},
         {"CategorySelectionPanel", "StartPanel"}},
        {"click BackButton", {"CategorySelectionPanel"}, {"CategoryDetails"}},
    };
    for (const Case& c : cases) {
        Play(c.script);
        for (const char* name : c.active) {
            EXPECT_TRUE(Active(name)) << name << " after " << c.script;
        }
        for (const char* name : c.inactive) {
            EXPECT_FALSE(Active(name)) << name << " after " << c.script;
        }
    }
}

// A long category list read from the local copies: a frame draws only the items in view, scrolling
// brings the others in, and an item off screen still opens by name.
TEST(CategoryListTest, ALongListDrawsOnlyItsItemsInViewAndOpensOnesOffScreenByName) {
    ASSERT_FALSE(Samples().empty());
    testing::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    {
        std::ifstream samples(Samples() / "markers.csv");
        std::string header;
        std::getline(samples, header);
        std::ofstream(data / "markers.csv") << header << "\n";
    }
    constexpr int kCategories = 200;
    {
        std::ofstream table(data / "categories.csv");
        table << R"("ID","Category","Description","ImageURL","DownloadButtonName","URLButtonName","URL")"
              << "\n";
        for (int id = 1; id <= kCategories; ++id) {
            table << '"' << id << "\",\"Category " << id
                  << "\",\"\",\"http://127.0.0.1:9/c.png\",\"Download\",\"More\",\"https://example.com\"\n";
        }
    }
    auto png =
        PngJpegPictureCodec().EncodePng(Image{8, 8, PixelFormat::Rgba8, std::vector<std::uint8_t>(256, 200)});
    ASSERT_TRUE(png);
    ASSERT_TRUE(WriteFileAtomically((data / "c.png").string(), *png));

    const nlohmann::json settings = {{"GetSpreadsheetData", {{"ReadLocalFromFile", true}}},
                                     {"app", {{"network", "off"}, {"dataDirectory", data.string()}}}};
    auto created = Session::Create(settings);
    ASSERT_TRUE(created) << created.error();
    Session& viewer = **created;
    ScriptRunner runner(viewer.engine(), viewer.logged());
    AddRunnerVerbs(runner, viewer);
    const auto play = [&runner](const std::string& script) {
        auto steps = ParseScript(script);
        ASSERT_TRUE(steps) << steps.error();
        Status played = runner.Run(*steps);
        ASSERT_TRUE(played) << played.error();
    };
    play("wait-active " + std::to_string(kCategories) + "\nframes 2");

    Engine& engine = viewer.engine();
    const auto drawn = [&engine](std::size_t& draws) {
        const DrawList list = DrawScene(engine, {720, 1280});
        draws = list.ui.size();
        std::vector<std::string> titles;
        for (const UiDraw& draw : list.ui) {
            if (draw.kind == UiDraw::Kind::Text && draw.text.starts_with("Category ")) {
                titles.push_back(draw.text);
            }
        }
        return titles;
    };
    std::size_t draws = 0;
    EXPECT_EQ(drawn(draws), (std::vector<std::string>{"Category 1", "Category 2", "Category 3"}));
    EXPECT_LT(draws, 30U);
    engine.Find("CategoryList")->GetComponent<ScrollRect>()->Scroll(1e9F);
    EXPECT_EQ(drawn(draws), (std::vector<std::string>{"Category 198", "Category 199", "Category 200"}));
    EXPECT_LT(draws, 30U);

    play("click 1\nexpect-active CategoryDetails");
    EXPECT_EQ(engine.Find("CategoryDetailTitle")->GetComponent<Label>()->text, "Category 1");
}

TEST_F(ViewerSceneTest, PanelsMatchTheirGoldenImages) {
    if (!HasGl()) {
        GTEST_SKIP() << "no GL context";
    }
    Start(true);
    Play("wait-active 2\nframes 30");
    ExpectMatchesGolden(Screen(), "category_list");

    Play("click 1\nframes 30");
    // The panel is hidden and the bar set to 0.4 by hand, so the picture does not depend on how
    // far a real download has come.
    viewer->engine().Find("DownloadPanel")->SetActive(false);
    SceneObject* bar = viewer->engine().Find("LoaderPercentageSlider", IncludeInactive::Yes);
    bar->SetActive(true);
    bar->GetComponent<ProgressBar>()->SetValue(0.4F);
    ExpectMatchesGolden(Screen(), "details_progress");

    // The window is inactive until now, so a plain search is not enough to rely on. The texts put
    // markup, Cyrillic, Greek, accented letters and a character missing from the font into one
    // picture.
    SceneObject* window = viewer->engine().Find("PopupWindow", IncludeInactive::Yes);
    window->SetActive(true);
    window->FindChild("Heading")->GetComponent<Label>()->text = "<color=red>Ошибка</color> Σφάλμα";
    window->FindChild("Body")->GetComponent<Label>()->text =
        "Ünïcödé text, and a glyph the font lacks: \u4e2d";
    // The test activates the window alone and runs no tick in between: the backdrop has to be
    // active together with it.
    EXPECT_TRUE(Active("PopupBackdrop"));
    ExpectMatchesGolden(Screen(), "popup");
}

// Category names and descriptions in every script: shaped, in reading order, in fonts that have them,
// and a title too long for its place ending in "…".
TEST_F(ViewerSceneTest, TextInEveryScriptMatchesTheGoldenImages) {
    if (!HasGl()) {
        GTEST_SKIP() << "no GL context";
    }
    Start(true, TrackerChoice::Scripted, {360, 640});
    Play("wait-active 2\nframes 30");
    Engine& engine = viewer->engine();
    const auto title = [&engine](const char* item) {
        return engine.Find(item)->children().front()->GetComponent<Label>();
    };
    engine.Find("CategorySelectionPanel")->FindChild("Heading")->GetComponent<Label>()->text =
        "الفئات Categories";
    title("1")->text = "日本の美術と工芸";
    title("2")->text =
        "A very long category title that runs past the end of its place in the museum's list of treasures "
        "from every age";
    ExpectMatchesGolden(Screen(), "category_list_scripts");

    Play("click 1\nframes 30");
    engine.Find("DownloadPanel")->SetActive(false);
    engine.Find("CategoryDetailTitle")->GetComponent<Label>()->text = "אוסף המוזיאון";
    engine.Find("CategoryDetailDescription")->GetComponent<Label>()->text =
        "東京国立博物館の収蔵品から選んだ作品です。\n"
        "مجموعة من التحف الإسلامية في المتحف الوطني، من القرن السابع إلى القرن التاسع عشر\n"
        "พิพิธภัณฑ์ศิลปะแห่งชาติ\n"
        "Open the مجموعة المتحف collection at gate 3";
    ExpectMatchesGolden(Screen(), "details_scripts");
}

// Style tags go and the text between them stays with its spaces. A lone less-than sign is no tag,
// and a word in angle brackets that names no style is left as typed.
TEST(StripMarkup, KeepsTextAndDropsStyleTags) {
    EXPECT_EQ(StripMarkup("<color=red> Unload All </color>"), " Unload All ");
    EXPECT_EQ(StripMarkup("<b>bold</b> <i>x</i> 1 < 2 <size=20>big</size>"), "bold x 1 < 2 big");
    EXPECT_EQ(StripMarkup("a <tag> stays"), "a <tag> stays");
}

// Writes the four channels of each pixel in the order red, green, blue, alpha. They must lie in 0
// to 255, because the cast would wrap anything else.
Image Solid(int width, int height, Rgba colour) {
    Image image{width, height, PixelFormat::Rgba8, {}};
    for (int i = 0; i < width * height; ++i) {
        for (int c = 0; c < 4; ++c) {
            image.pixels.push_back(static_cast<std::uint8_t>(colour[c]));
        }
    }
    return image;
}

// An AR scene of its own: the camera picture from a synthetic camera, a target at the marker's true
// pose, and the content root turned onto the target as dispatch turns it.
class ArViewTest : public ::testing::Test {
  protected:
    static constexpr int kScreenWidth = 180;
    static constexpr int kScreenHeight = 240;

    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the tests of this fixture
        // need no check of their own.
        if (!HasGl()) {
            GTEST_SKIP() << "no GL context";
        }
        auto made = MakeOffscreenRenderer({kScreenWidth, kScreenHeight});
        ASSERT_TRUE(made);
        renderer = std::move(made).value();
        SyntheticCameraSettings settings;
        settings.horizontalFovDegrees = 60;
        auto source = SyntheticCameraSource::Create(
            settings, {SyntheticTarget{"marker", ProceduralMarker(3, 200, 150), 1.0F}},
            {Solid(640, 480, {110, 115, 120, 255})});
        ASSERT_TRUE(source) << source.error();
        camera = std::make_unique<SyntheticCameraSource>(std::move(source).value());
        TargetView view;
        view.coverage = 0.12F;
        view.tiltDegrees = 25;
        view.tiltAxisDegrees = 30;
        view.rollDegrees = 12;
        // The view says how the marker should appear in the camera picture, and PoseForView turns
        // that into the pose. The same pose places the marker in the synthetic picture and, below,
        // the target object, so that drawn content and filmed marker can be compared.
        pose = PoseForView(camera->Camera(), camera->Extent(0), view);
        auto frame = camera->Render({{SyntheticPlacement{0, pose}}, 0}, 0);
        ASSERT_TRUE(frame) << frame.error();
        // The corners come from the synthetic camera, in pixels of its picture, and not from the
        // renderer. That makes them an independent measure for what is drawn.
        corners = frame->known.front().corners;

        arCamera = &engine.CreateObject("ARCamera").AddComponent<ARCameraView>();
        arCamera->ShowFrame(frame->image);
        SceneObject& target = engine.CreateObject("Target");
        // glm stores matrices by column, so pose[3] is the translation, and the upper 3 x 3 part
        // is the rotation that quat_cast needs.
        target.transform().localPosition = glm::vec3(pose[3]);
        target.transform().localRotation = glm::quat_cast(glm::mat3(pose));
        content = &engine.CreateObject("ARContent", &target);
        // Turning by -90 degrees about x carries the content's z axis onto the target's y axis.
        // The small z offsets the tests give their planes therefore separate them along that axis.
        content->transform().SetLocalEulerAngles(glm::vec3(-90, 0, 0));
    }
    // The engine is declared first and so destroyed after the renderer and the camera. Unloading
    // here lets the scene go while both still exist. googletest calls TearDown after a skipped
    // SetUp too, when the scene is still empty.
    void TearDown() override { engine.UnloadScene(); }

    // Makes a plane under the content root with a texture and a material of its own. The view is
    // returned so that a test can reach the object through gameObject() to move it or bend its
    // canvas.
    ImageView& Picture(const char* name, Image image, bool transparent) {
        SceneObject& plane = engine.CreateUiObject(name, content);
        auto texture = std::make_shared<Texture>();
        texture->Replace(std::move(image));
        auto& view = plane.AddComponent<ImageView>();
        view.picture = Picture::FromTexture(texture);
        view.material = std::make_shared<Material>(Material{name, transparent});
        plane.AddComponent<CurvedCanvas>();
        return view;
    }
    // Draws the scene as it stands, without ticking the engine: the draw list is submitted,
    // rendered, and only then read back.
    Image Draw() {
        renderer->Submit(DrawScene(engine, renderer->Size()));
        renderer->RenderFrame();
        auto pixels = renderer->ReadScreenPixels();
        EXPECT_TRUE(pixels);
        return pixels ? *pixels : Image{};
    }
    // Where a camera picture pixel lands on the screen (the picture fills it and keeps its aspect).
    glm::vec2 OnScreen(glm::vec2 pixel) const {
        // The larger ratio fills the screen and cuts off the rest: max(180 / 640, 240 / 480) = 0.5
        // makes the picture 320 wide, so 70 pixels are lost on either side. Picture pixel (320,
        // 240) lands at (89.75, 119.75); the halves convert between pixel indices and pixel
        // centres.
        const float scale =
            std::max(static_cast<float>(kScreenWidth) / 640.0F, static_cast<float>(kScreenHeight) / 480.0F);
        return (pixel + 0.5F - glm::vec2(320, 240)) * scale + glm::vec2(kScreenWidth, kScreenHeight) * 0.5F -
               0.5F;
    }

    Engine engine{Platform{}};
    std::unique_ptr<GlesRenderer> renderer;
    std::unique_ptr<SyntheticCameraSource> camera;
    glm::mat4 pose{1.0F};
    std::array<glm::vec2, 4> corners{};
    ARCameraView* arCamera = nullptr;
    SceneObject* content = nullptr;
};

TEST_F(ArViewTest, AFlatPlaneOfTheMarkersSizeCoversTheMarkerToItsCorners) {
    // The picture has the marker's 200 x 150 shape and the plane is not scaled, so its edges have
    // to fall on the marker's edges.
    Picture("Plane", Solid(200, 150, {255, 0, 0, 255}), false);
    const Image screen = Draw();
    const glm::vec2 centre =
        (OnScreen(corners[0]) + OnScreen(corners[1]) + OnScreen(corners[2]) + OnScreen(corners[3])) * 0.25F;
    const Rgba red{255, 0, 0, 255};
    for (const glm::vec2& corner : corners) {
        const glm::vec2 at = OnScreen(corner);
        // A unit vector from the corner towards the middle: adding it steps into the plane,
        // subtracting it steps off.
        const glm::vec2 inward = glm::normalize(centre - at);
        // Two pixels either way of the true corner along the diagonal.
        const glm::vec2 inside = at + inward * 2.5F;
        const glm::vec2 outside = at - inward * 2.5F;
        EXPECT_TRUE(Near(
            PixelAt(screen, static_cast<int>(std::lround(inside.x)), static_cast<int>(std::lround(inside.y))),
            red, 40))
            << "inside " << inside.x << "," << inside.y;
        // The grey behind the plane has a red channel of 110, which is 145 away from the plane's
        // 255, so a tolerance of 40 tells them apart clearly.
        EXPECT_FALSE(Near(PixelAt(screen, static_cast<int>(std::lround(outside.x)),
                                  static_cast<int>(std::lround(outside.y))),
                          red, 40))
            << "outside " << outside.x << "," << outside.y;
    }
}

TEST_F(ArViewTest, FlatBentAndAlphaVideoContentMatchTheGoldenImage) {
    // A flat picture on the left half, a bent one on the right, a side-by-side alpha video frame over
    // the middle whose right half makes a disc of it.
    // Checks on the flat one and stripes on the bent one, so that the bend shows.
    Image checks = Solid(64, 64, {250, 140, 20, 255});
    Image stripes = Solid(64, 96, {150, 40, 200, 255});
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Squares of 16 pixels: at (20, 20) the sum is 1 + 1, even, and the pixel turns white;
            // at (20, 5) it is 1 + 0 and keeps its orange. The test on y is needed because the
            // loop runs over the 96 rows of the stripes, while the checks have 64.
            if (y < 64 && ((x / 16) + (y / 16)) % 2 == 0) {
                std::fill_n(checks.pixels.begin() + (y * 64 + x) * 4, 3, 255);
            }
            if ((x / 8) % 2 == 0) {
                // Three bytes are overwritten and the fourth, alpha, stays at 255. Columns 0 to 7
                // become light, 8 to 15 keep their colour, and so on.
                std::fill_n(stripes.pixels.begin() + (y * 64 + x) * 4, 3, 240);
            }
        }
    }
    ImageView& flat = Picture("Flat", checks, false);
    // The offsets in z order the three planes: 0.01 for the flat one, 0.05 for the bent one and
    // 0.1 for the video in front of them.
    flat.gameObject().transform().localPosition = {-0.25F, 0, 0.01F};
    flat.gameObject().transform().localScale = glm::vec3(0.45F);
    ImageView& bent = Picture("Bent", stripes, true);
    auto* curve = bent.gameObject().GetComponent<CurvedCanvas>();
    curve->SetVertexBending(true);
    curve->SetAngle(120);
    bent.gameObject().transform().localPosition = {0.25F, 0, 0.05F};
    bent.gameObject().transform().localScale = {0.2F, 0.4F, 0.2F};

    // As the player hands out a side-by-side frame: its colour half, with the disc of its mask half
    // as alpha.
    Image frame{64, 64, PixelFormat::Rgba8, {}};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Strictly inside a radius of 28 around (32, 32): the pixel (32, 5) is 27 away and
            // opaque, (32, 4) is 28 away and transparent.
            const bool disc = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 28 * 28;
            frame.pixels.insert(frame.pixels.end(), {40, static_cast<std::uint8_t>(90 + y * 2), 255,
                                                     static_cast<std::uint8_t>(disc ? 255 : 0)});
        }
    }
    SceneObject& video = engine.CreateUiObject("VideoPlane", content);
    auto& view = video.AddComponent<TextureView>();
    view.texture = std::make_shared<Texture>();
    view.texture->Replace(frame);
    view.material = std::make_shared<Material>(Material{"VideoAlpha", true});
    video.transform().localPosition = {0, 0.1F, 0.1F};
    video.transform().localScale = glm::vec3(0.3F);
    ExpectMatchesGolden(Draw(), "ar_view");
}

// A cube of the asset's own, drawn lit where the model sits on the target.
class CubeAsset final : public Asset {
  public:
    // Builds six faces with four vertices each, 24 in all, because a corner shared between faces
    // could carry only one normal and the lighting needs one per face.
    CubeAsset() {
        auto mesh = std::make_shared<MeshData>();
        for (int face = 0; face < 6; ++face) {
            // Faces 0 and 1 lie on x, 2 and 3 on y, 4 and 5 on z; the even one of each pair points
            // in the positive direction.
            const int axis = face / 2;
            const float sign = face % 2 == 0 ? 1.0F : -1.0F;
            glm::vec3 normal(0);
            normal[axis] = sign;
            const glm::vec3 u = axis == 0 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
            // With v as normal x u, the product u x v is the normal again, so the corners below
            // run counter-clockwise seen from outside on every face, whatever its sign.
            const glm::vec3 v = glm::cross(normal, u);
            const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
            for (const glm::vec2 c :
                 {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
                // Halving gives a cube of side 1 around the origin. The corner values -1 and 1
                // become texture coordinates 0 and 1.
                mesh->vertices.push_back({(normal + u * c.x + v * c.y) * 0.5F, normal, (c + 1.0F) * 0.5F});
            }
            // Two triangles over the face's own four vertices: the second face starts at base 4
            // and adds 4, 5, 6 and 4, 6, 7.
            for (std::uint32_t i : {0U, 1U, 2U, 0U, 2U, 3U}) {
                mesh->indices.push_back(base + i);
            }
        }
        m_geometry.parts.push_back({mesh, glm::mat4(1.0F), nullptr, glm::vec4(0.1F, 0.9F, 0.2F, 1), false});
    }
    const std::string& Name() const override { return m_name; }
    // The pointer leads into this object, so it is good only while the asset lives; the model view
    // in the test below holds the asset in a shared pointer.
    const ModelGeometry* Geometry() const override { return &m_geometry; }

  private:
    std::string m_name = "Cube";
    ModelGeometry m_geometry;
};

TEST_F(ArViewTest, AModelIsDrawnLitFromItsAssetOnTheTarget) {
    SceneObject& model = engine.CreateObject("CloudImageTarget", content);
    model.AddComponent<ModelView>().asset = std::make_shared<CubeAsset>();
    model.transform().localScale = glm::vec3(0.3F);
    const Image screen = Draw();
    // The middle of one diagonal is close enough here, as it falls well within the cube's picture.
    const glm::vec2 centre = (OnScreen(corners[0]) + OnScreen(corners[2])) * 0.5F;
    const Rgba drawn = PixelAt(screen, static_cast<int>(centre.x), static_cast<int>(centre.y));
    // Green, darker than the material by the light's angle but never black.
    EXPECT_GT(drawn[1], 100);
    // The material's red and blue, 0.1 and 0.2, are about 26 and 51 of 255, so they stay under 60
    // at full light.
    EXPECT_LT(drawn[0], 60);
    EXPECT_LT(drawn[2], 60);
    EXPECT_TRUE(Near(PixelAt(screen, 2, 2), {110, 115, 120, 255}, 6));
}

// A short clip of the marker on a grey table, seen slightly from the side, and where its centre is.
// Every frame is the same; `still` gets a copy (BGR).
// Where the marker's top-left, top-right, bottom-right and bottom-left corners are in the clip.
const std::vector<cv::Point2f> kMarkerOnTable = {{190, 110}, {450, 120}, {470, 380}, {170, 370}};

glm::vec2 WriteMarkerVideo(const fs::path& picture, const fs::path& video, cv::Mat* still = nullptr,
                           int frames = 40) {
    const cv::Mat marker = cv::imread(picture.string(), cv::IMREAD_COLOR);
    EXPECT_FALSE(marker.empty());
    cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(640, 480));
    EXPECT_TRUE(writer.isOpened());
    const std::vector<cv::Point2f> from = {
        {0, 0}, {float(marker.cols), 0}, {float(marker.cols), float(marker.rows)}, {0, float(marker.rows)}};
    const std::vector<cv::Point2f>& to = kMarkerOnTable;
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
        cv::warpPerspective(marker, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        writer.write(frame);
        if (still != nullptr) {
            *still = frame;
        }
    }
    return {320, 245};
}

TEST(HeadlessScreenshotTest, TheRowsPictureIsDrawnOverTheMarkerMidVideo) {
    if (!HasGl()) {
        GTEST_SKIP() << "no GL context";
    }
    testing::TempDir dir;
    // The samples with the marker's picture made plain magenta, a colour the marker does not have.
    fs::copy(Samples(), dir.path() / "samples", fs::copy_options::recursive);
    PngJpegPictureCodec codec;
    const Rgba magenta{255, 0, 255, 255};
    auto plain = codec.EncodePng(Solid(64, 64, magenta));
    ASSERT_TRUE(plain &&
                WriteFileAtomically((dir.path() / "samples/content/pictures/earth.png").string(), *plain));
    auto server = SampleServer::Start((dir.path() / "samples").string());
    ASSERT_TRUE(server) << server.error();
    const glm::vec2 centre =
        WriteMarkerVideo(Samples() / "content/markers/astronaut.jpg", dir.path() / "table.avi");
    nlohmann::json settings = (*server)->Settings(dir / "data");
    settings["app"]["screen"] = {{"width", 480}, {"height", 360}};
    std::ofstream(dir / "settings.json") << settings.dump();
    // The shot comes after 25 of the clip's 40 frames, with the marker still in view; the last
    // step plays on after it.
    std::ofstream(dir / "road.script")
        << "wait-active 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\n"
        << "click StartButton\ncamera " << (dir / "table.avi") << " 25\n"
        << "expect-active ImagePlane\nscreenshot " << (dir / "shot.png") << "\n"
        << "camera " << (dir / "table.avi") << "\n";
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(
        RunHeadless({"--headless", "--settings", dir / "settings.json", "--script", dir / "road.script"}, out,
                    err),
        0)
        << err.str();

    auto shot = codec.Decode(*ReadAll(dir / "shot.png"));
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 480);
    // 640 x 480 fills 480 x 360 exactly: picture pixels scale by 0.75. The picture covers the marker's
    // middle, and the grey table around the marker stays as filmed.
    const auto onScreen = [](glm::vec2 pixel) { return glm::ivec2((pixel + 0.5F) * 0.75F - 0.5F); };
    // The three points, up to 60 pixels to the side and 40 up or down, lie well inside the
    // marker's outline in the clip.
    for (const glm::vec2 offset : {glm::vec2(0, 0), glm::vec2(-60, -40), glm::vec2(60, 40)}) {
        const glm::ivec2 at = onScreen(centre + offset);
        const Rgba drawn = PixelAt(*shot, at.x, at.y);
        EXPECT_TRUE(Near(drawn, magenta, 40))
            << "at " << at.x << "," << at.y << ": " << drawn[0] << "," << drawn[1] << "," << drawn[2];
    }
    const glm::ivec2 table = onScreen({40, 40});
    EXPECT_TRUE(Near(PixelAt(*shot, table.x, table.y), {120, 120, 120, 255}, 12));
}

// The camera screen's snapshot over a filmed marker: an RGB PNG at the screen's size, drawn without the
// controls it hides, which the screen itself shows again once the capture is done.
TEST_F(ViewerSceneTest, ASnapshotIsAnRgbPngOfTheScreenWithoutTheHiddenControls) {
    if (!HasGl()) {
        GTEST_SKIP() << "no GL context";
    }
    WriteMarkerVideo(Samples() / "content/markers/astronaut.jpg", dir.path() / "table.avi");
    Start(true, TrackerChoice::Camera);
    Play(
        "wait-active 2\nframes 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\nclick StartButton\n"
        "camera " +
        (dir / "table.avi") +
        " 25\nexpect-active ImagePlane\nclick PhotoButton\n"
        "wait-log PictureShare.png\nwait-active ShareButton\nframes 2");
    const std::string path = (dir.path() / "data" / "PictureShare.png").string();
    const std::optional<std::vector<std::uint8_t>> png = ReadAll(path);
    ASSERT_TRUE(png.has_value()) << path;
    ASSERT_GT(png->size(), 26U);
    const auto bigEndian = [&png](std::size_t at) {
        return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
               (std::uint32_t{(*png)[at + 2]} << 8) | std::uint32_t{(*png)[at + 3]};
    };
    EXPECT_EQ(bigEndian(16), 180U);  // IHDR width
    EXPECT_EQ(bigEndian(20), 320U);  // IHDR height
    EXPECT_EQ((*png)[24], 8);        // bit depth
    EXPECT_EQ((*png)[25], 2);        // RGB, no alpha

    PngJpegPictureCodec codec;
    Result<Image> snapshot = codec.Decode(*png);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ExpectMatchesGolden(*snapshot, "snapshot");

    // The same screen with its controls back differs from the picture where they are drawn.
    const Image screen = Screen();
    ASSERT_EQ(screen.width, snapshot->width);
    ASSERT_EQ(screen.height, snapshot->height);
    int differing = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            differing += Near(PixelAt(screen, x, y), PixelAt(*snapshot, x, y), 32) ? 0 : 1;
        }
    }
    EXPECT_GT(differing, screen.width * screen.height / 50)
        << "the controls are on screen, not in the picture";
}

// The camera screen over a filmed marker with its picture shown and every control it can show at
// once (link, share, loaders with their percentage, the notice), at the aspects of 720x1280, 1280x720
// and 640x480 drawn at half size (the layout scales as one): the controls lie apart and read whole.
TEST_F(ViewerSceneTest, TheCameraScreenMatchesItsGoldenImagesAtThreeScreenSizes) {
    if (!HasGl()) {
        GTEST_SKIP() << "no GL context";
    }
    WriteMarkerVideo(Samples() / "content/markers/astronaut.jpg", dir.path() / "table.avi");
    for (const ScreenSize screen : {ScreenSize{360, 640}, ScreenSize{640, 360}, ScreenSize{320, 240}}) {
        const std::string name =
            "ar_screen_" + std::to_string(screen.width) + "x" + std::to_string(screen.height);
        SCOPED_TRACE(name);
        Start(true, TrackerChoice::Camera, screen);
        Play(
            "wait-active 2\nframes 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\n"
            "click StartButton\ncamera " +
            (dir / "table.avi") + " 25\nexpect-active ImagePlane");
        Engine& engine = viewer->engine();
        for (const char* shown :
             {"LinkButton", "ShareButton", "TriangleLoader", "ContentSlider", "AssetBundleLoader"}) {
            engine.Find(shown, IncludeInactive::Yes)->SetActive(true);
        }
        engine.Find("ContentSlider")->GetComponent<ProgressBar>()->SetValue(0.4F);
        engine.Find("AssetBundleSlider")->GetComponent<ProgressBar>()->SetValue(0.4F);
        engine.Find("LoadPercentageText")->GetComponent<Label>()->text = "40%";
        engine.Find("CaptureNotice", IncludeInactive::Yes)
            ->GetComponent<Notice>()
            ->Show("Saved to the gallery");
        ExpectMatchesGolden(Screen(), name);
        viewer.reset();
        server.reset();
        fs::remove_all(dir.path() / "data");  // the next size starts on a fresh device
    }
}

// The sample catalog served from a copy (so a test may swap its files), a marker filmed on a grey
// table, and a headless run of the road to the AR view with `steps` after it, on a 480 x 360 screen.
class MarkerRoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HasGl()) {
            GTEST_SKIP() << "no GL context";
        }
        fs::copy(Samples(), dir.path() / "samples", fs::copy_options::recursive);
        auto started = SampleServer::Start((dir.path() / "samples").string());
        ASSERT_TRUE(started) << started.error();
        server = std::move(started).value();
    }
    // Must come before Run, which plays the whole script in one go. Without overwrite_existing the
    // copy would fail, because the sample is there already.
    void Replace(const std::string& sample, const fs::path& with) {
        fs::copy_file(with, dir.path() / "samples" / sample, fs::copy_options::overwrite_existing);
    }
    void Run(const std::string& marker, const std::string& steps) {
        // 600 frames, while the tests below play 140 each: 20 on the way to the AR view and 120
        // for their shots. The marker's centre and the plain frame are kept for the checks
        // afterwards.
        centre =
            WriteMarkerVideo(Samples() / "content/markers" / marker, dir.path() / "table.avi", &still, 600);
        nlohmann::json settings = server->Settings(dir / "data");
        settings["app"]["screen"] = {{"width", 480}, {"height", 360}};
        std::ofstream(dir / "settings.json") << settings.dump();
        std::ofstream(dir / "road.script")
            << "wait-active 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\n"
            << "click StartButton\ncamera " << (dir / "table.avi") << " 20\n"
            << steps;
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(RunHeadless({"--headless", "--settings", dir / "settings.json", "--script",
                               dir / "road.script", "--log", dir / "run.log"},
                              out, err),
                  0)
            << err.str() << testing::ReadFileText(dir.path() / "run.log");
    }
    // More frames of the clip (content shows only while its marker is in view), then the screen.
    std::string Shot(const std::string& name, int frames = 5) {
        // Gives script text and draws nothing by itself: the caller passes it to Run among the
        // steps, and Screen reads the file afterwards.
        return "camera " + (dir / "table.avi") + " " + std::to_string(frames) + "\nscreenshot " +
               (dir / name) + "\n";
    }
    Image Screen(const std::string& name) {
        PngJpegPictureCodec codec;
        const auto bytes = ReadAll(dir / name);
        // A missing file is turned into an error of the same kind as a failed decode, so one
        // expectation reports either.
        auto shot = bytes ? codec.Decode(*bytes) : Result<Image>(Error{"no screenshot " + name});
        EXPECT_TRUE(shot) << shot.error();
        return shot ? *shot : Image{};
    }
    // 640 x 480 fills 480 x 360 exactly: picture pixels scale by 0.75.
    static glm::ivec2 OnScreen(glm::vec2 pixel) { return glm::ivec2((pixel + 0.5F) * 0.75F - 0.5F); }
    // Takes a point in pixels of the filmed 640 x 480 picture, so that tests can name places
    // relative to `centre`.
    Rgba At(const Image& screen, glm::vec2 picturePixel) const {
        const glm::ivec2 at = OnScreen(picturePixel);
        return PixelAt(screen, at.x, at.y);
    }

    testing::TempDir dir;
    std::unique_ptr<SampleServer> server;
    glm::vec2 centre{0};
    cv::Mat still;
};

TEST_F(MarkerRoadTest, TheRocketRowsPackageModelIsDrawnOnItsMarker) {
    Run("rocket.jpg", Shot("model.png", 120));
    const Image screen = Screen("model.png");
    ASSERT_EQ(screen.width, 480);
    ASSERT_EQ(screen.height, 360);
    cv::Mat picture;
    // The plain frame is brought to the screen's size, so that both can be compared pixel by
    // pixel. It never went through the lossy video encoding, which is one reason for the wide
    // tolerance of 70 below.
    cv::resize(still, picture, cv::Size(480, 360), 0, 0, cv::INTER_AREA);
    // Inside the marker (its outline and the buttons aside) the screen leaves the filmed picture only
    // where the model is.
    int changed = 0;
    // The box becomes (157, 104) to (329, 262) on screen, 172 x 158 or 27176 pixels, of which a
    // little over 1% must have changed.
    const glm::ivec2 from = OnScreen({210, 140});
    const glm::ivec2 to = OnScreen({440, 350});
    for (int y = from.y; y < to.y; ++y) {
        for (int x = from.x; x < to.x; ++x) {
            // OpenCV addresses the row first and keeps blue before red, hence the swapped order in
            // the comparison.
            const cv::Vec3b bgr = picture.at<cv::Vec3b>(y, x);
            changed += Near(PixelAt(screen, x, y), {bgr[2], bgr[1], bgr[0], 255}, 70) ? 0 : 1;
        }
    }
    EXPECT_GT(changed, 300);
    EXPECT_TRUE(Near(At(screen, {40, 40}), {120, 120, 120, 255}, 12));
}

// The video rows' files swapped for a clip whose left half is red and whose right half is white
// above black: drawn opaque the plane shows all three, drawn as "VideoAlpha" only its red top half.
TEST_F(MarkerRoadTest, VideoFramesAreDrawnOnThePlaneOpaqueAndWithTheirAlphaHalf) {
    const fs::path clip = fs::path(SHEETLENS_FIXTURES) / "video/packed_alpha.mp4";
    Replace("content/video/landing.mp4", clip);
    Replace("content/video/reef.mp4", clip);
    // One run makes both shots: the opaque one from the marker's own row, then a dispatched
    // message puts the clip on the plane with the other material for the second.
    Run("moon.png", Shot("opaque.png", 60) + "expect-active VideoPlane\n" +
                        R"(dispatch-json {"video": {"url": ")" + server->baseUrl() +
                        R"(/content/video/reef.mp4", "material": "VideoAlpha", "scale": 0.3}})" + "\n" +
                        Shot("alpha.png", 60));
    const Rgba red{255, 0, 0, 255};
    const Image opaque = Screen("opaque.png");
    ASSERT_FALSE(opaque.empty());
    EXPECT_TRUE(Near(At(opaque, centre + glm::vec2(-60, 0)), red, 60));
    // Rows count downwards, so -25 lies in the upper part of the plane and 25 in the lower.
    EXPECT_TRUE(Near(At(opaque, centre + glm::vec2(60, -25)), {255, 255, 255, 255}, 60));
    EXPECT_TRUE(Near(At(opaque, centre + glm::vec2(60, 25)), {0, 0, 0, 255}, 60));
    const Image alpha = Screen("alpha.png");
    ASSERT_FALSE(alpha.empty());
    EXPECT_TRUE(Near(At(alpha, centre + glm::vec2(0, -30)), red, 60));
    // Below the middle the mask is black, so the red of the clip must not show there.
    EXPECT_FALSE(Near(At(alpha, centre + glm::vec2(0, 20)), red, 100));
}

// A 4:3 magenta clip, plain and packed beside an all-white mask, dispatched at scale 1 onto the
// tracked marker (not the one loaded last), flat and on a cylinder: each covers the marker's width at
// the picture's 4:3, its corners on the marker's at a quarter of the width's leftover above and below.
TEST_F(MarkerRoadTest, AVideoAtScaleOneCoversTheTrackedMarkersWidthAtItsOwnAspect) {
    for (const char* clip : {"magenta_4x3.mp4", "packed_alpha_4x3.mp4"}) {
        fs::copy_file(fs::path(SHEETLENS_FIXTURES) / "video" / clip,
                      dir.path() / "samples/content/video" / clip);
    }
    struct Case {
        const char* name;
        const char* clip;
        const char* fields;
    };
    const Case cases[] = {
        {"flat", "magenta_4x3.mp4", ""},
        {"flat_alpha", "packed_alpha_4x3.mp4", R"(, "material": "VideoAlpha")"},
        {"cylinder", "magenta_4x3.mp4",
         R"(, "type": "Cylinder", "CylinderRadius": 1, "CylinderBlendAngle": 90)"},
        {"cylinder_alpha", "packed_alpha_4x3.mp4",
         R"(, "type": "Cylinder", "CylinderRadius": 1, "CylinderBlendAngle": 90, "material": "VideoAlpha")"},
    };
    std::string steps;
    for (const Case& c : cases) {
        steps += R"(dispatch-json {"video": {"url": ")" + server->baseUrl() + "/content/video/" + c.clip +
                 R"(", "scale": 1)" + c.fields + "}}\n" + Shot(std::string(c.name) + ".png", 30);
    }
    Run("astronaut.jpg", Shot("picture.png") + steps);

    // The marker's square, from its own corners (0..1 across and down) to the clip's pixels.
    const cv::Mat toClip =
        cv::getPerspectiveTransform(std::vector<cv::Point2f>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, kMarkerOnTable);
    const float aspect = 0.75F;
    const std::vector<cv::Point2f> onMarker = {
        {0, (1 - aspect) / 2}, {1, (1 - aspect) / 2}, {1, (1 + aspect) / 2}, {0, (1 + aspect) / 2}};
    std::vector<cv::Point2f> inClip;
    cv::perspectiveTransform(onMarker, inClip, toClip);
    glm::vec2 middle(0);
    for (const cv::Point2f& p : inClip) {
        middle += glm::vec2(p.x, p.y) * 0.25F;
    }
    const Rgba magenta{255, 0, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image screen = Screen(std::string(c.name) + ".png");
        ASSERT_FALSE(screen.empty());
        for (std::size_t i = 0; i < inClip.size(); ++i) {
            const glm::vec2 corner(inClip[i].x, inClip[i].y);
            // Inside: eight of the clip's pixels (six on screen) along the side edge, three across it,
            // clear of a cylinder's arc; outside: eight along the diagonal. The tracked pose itself
            // puts the marker's outline up to three screen pixels off; a wrong aspect misses by 18.
            const cv::Point2f& alongSide = inClip[3 - i];
            const cv::Point2f& acrossTop = inClip[i ^ 1U];
            const glm::vec2 along = glm::normalize(glm::vec2(alongSide.x, alongSide.y) - corner);
            const glm::vec2 across = glm::normalize(glm::vec2(acrossTop.x, acrossTop.y) - corner);
            const glm::vec2 inside = corner + along * 8.0F + across * 3.0F;
            const glm::vec2 outside = corner - glm::normalize(middle - corner) * 8.0F;
            EXPECT_TRUE(Near(At(screen, inside), magenta, 60)) << "inside " << inside.x << "," << inside.y;
            EXPECT_FALSE(Near(At(screen, outside), magenta, 60))
                << "outside " << outside.x << "," << outside.y;
        }
        EXPECT_TRUE(Near(At(screen, middle), magenta, 60));
    }
}

TEST(DemoTest, RunsOnAFreshAndOnAUsedDataDirectory) {
    testing::TempDir dir;
    // Both runs share one directory, so the second finds whatever the first left in it. An EXPECT
    // inside the loop lets it run even if the first fails.
    for (const char* run : {"fresh", "used"}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunDemo({"--samples", Samples().string(), "--data", dir / "data"}, out, err), 0)
            << run << ": " << err.str();
    }
}

TEST(ViewCommandTest, PlaysAScriptInAnOffscreenSdlWindowAndExits) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::TempDir dir;
    std::ofstream(dir / "settings.json") << R"({"app": {"dataDirectory": ")" << (dir / "data") << R"("}})";
    std::ofstream(dir / "view.script")
        << "wait-active 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\n"
        << "click StartButton\nframes 30\nexpect-active ARView\nscreenshot " << (dir / "window.png") << "\n";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunView(
        {"--demo", "--synthetic", "--settings", dir / "settings.json", "--script", dir / "view.script"}, out,
        err);
    if (err.str().find("no window can be opened") != std::string::npos) {
        GTEST_SKIP() << err.str();
    }
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_TRUE(fs::exists(dir.path() / "window.png"));
}

}  // namespace
}  // namespace sheetlens

namespace sheetlens {
namespace {

// SDL events pushed into the window reach the model's gesture components as `sheetlens view` joins
// them: the wheel pinches, a right-button drag twists, two fingers drawn apart pinch.
TEST(ViewCommandTest, WindowEventsReachTheModelsGestures) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Result<std::unique_ptr<Window>> window = OpenWindow("gestures", {90, 160});
    if (!window) {
        GTEST_SKIP() << window.error();
    }
    Platform platform;
    platform.gestures = std::make_unique<SdlGestures>();
    Engine engine(std::move(platform));
    // Done after the platform has moved into the engine, which owns the gestures from then on; the
    // window is given a plain pointer to them.
    FeedGestures(**window, engine.platform().gestures.get());
    SceneObject& model = engine.CreateObject("Model");
    auto shared = std::make_shared<GestureFrame>();
    model.AddComponent<PinchToScale>().gestureFrame = shared;
    auto& twist = model.AddComponent<TwistToRotate>();
    twist.rotationAxis = glm::vec3(0, 1, 0);
    twist.gestureFrame = shared;
    engine.Tick(1.0 / 60);

    // One frame as the window sees it: the events are queued, PollEvents passes them on, and the
    // tick lets the components act on them. Ticking before polling would leave the events for the
    // next frame.
    const auto frame = [&](std::vector<SDL_Event> events) {
        for (SDL_Event& event : events) {
            ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        }
        (void)(*window)->PollEvents();
        engine.Tick(1.0 / 60);
    };
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    // Two notches in one frame scale by 1.1 each, and 1.1 * 1.1 = 1.21.
    frame({wheel, wheel});
    EXPECT_NEAR(model.transform().localScale.x, 1.21F, 1e-3);

    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    SDL_Event drag{};
    drag.type = SDL_MOUSEMOTION;
    drag.motion.xrel = 40;
    drag.motion.state = SDL_BUTTON_RMASK;
    frame({press, drag});
    // 40 pixels turn the model by 10 degrees, a quarter of a degree for each. The angle of a
    // quaternion carries no sign here, so the direction of the turn is not checked.
    EXPECT_NEAR(glm::degrees(glm::angle(model.transform().localRotation)), 10.0F, 0.1F);

    const auto finger = [](Uint32 type, SDL_FingerID id, float x) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.fingerId = id;
        event.tfinger.x = x;
        event.tfinger.y = 0.5F;
        return event;
    };
    // SDL gives finger positions as fractions of the window. The distance grows from 0.2 to 0.4,
    // which doubles the scale left by the wheel: 1.21 * 2 = 2.42.
    frame({finger(SDL_FINGERDOWN, 1, 0.4F), finger(SDL_FINGERDOWN, 2, 0.6F),
           finger(SDL_FINGERMOTION, 1, 0.3F), finger(SDL_FINGERMOTION, 2, 0.7F)});
    EXPECT_NEAR(model.transform().localScale.x, 2.42F, 1e-2);
    engine.UnloadScene();
}

}  // namespace
}  // namespace sheetlens
