// The shell on screen: the window's run through the loading scene into the main scene and the decor
// scene, drawn; a loading scene's textures created on the GPU as part of its load.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "drawing/scene_drawing.h"
#include "engine/ui.h"
#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/headless/on_demand_renderer.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "session.h"
#include "support/temp_dir.h"
#include "view_command.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// Runs the viewer and judges it by its screenshots, its output and its renderer's counters. The
// window tests write a script, and some a settings file, into a temporary directory, hand them to
// RunView and skip when no window can be opened. Screenshots come back through ReadPng, which
// records a failure and returns an empty image if decoding fails, and their size or the pixels of
// a given colour are checked. The resource step tests tick an engine by hand and ask the renderer
// which textures exist at points of a scene load.
Image ReadPng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    Result<Image> image = PngJpegPictureCodec().Decode(bytes);
    EXPECT_TRUE(image) << path << ": " << (image ? std::string() : image.error());
    return image ? std::move(image).value() : Image{};
}

// Pixels of rows `fromY` to `toY` (exclusive; -1: the last) whose colour passes `match` (r, g, b).
int CountPixels(const Image& image, int fromY, const std::function<bool(int, int, int)>& match,
                int toY = -1) {
    int count = 0;
    // Both limits are clamped to the image, so a band reaching past an edge is cut short and an
    // empty image counts zero.
    const int end = toY < 0 ? image.height : std::min(toY, image.height);
    for (int y = std::max(fromY, 0); y < end; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Four bytes per pixel, rows without padding: in an image 400 wide, x 3 and y 2 start
            // at (2 * 400 + 3) * 4 = 3212. The fourth byte, alpha, is not looked at.
            const auto at = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
            count += match(at[0], at[1], at[2]) ? 1 : 0;
        }
    }
    return count;
}

// Each channel may be up to 19 levels from 51, 191, 102: a red of 70 still passes, 71 does not.
bool LoadingGreen(int r, int g, int b) {
    return std::abs(r - 51) < 20 && std::abs(g - 191) < 20 && std::abs(b - 102) < 20;
}
// Red has to be more than twice each other channel: 120, 50, 50 passes, while 120, 60, 50 fails
// because 120 is not above 120.
bool BodyRed(int r, int g, int b) {
    return r > 100 && r > 2 * g && r > 2 * b;
}
// The airplanes are white, lit: greys with a touch of blue, unlike the sky (more blue than red).
bool AirplaneWhite(int r, int g, int b) {
    // For example 200, 205, 210 passes: red and green are 5 apart and blue is 10 above red. With a
    // blue of 224 it would fail, being 24 above.
    return r > 110 && std::abs(r - g) < 16 && b >= r - 4 && b - r < 24;
}

TEST(ShellViewTest, TheWindowStartsLoadingReachesTheMainSceneAndDrawsTheDecorsSwarm) {
    // Set before RunView, since SDL picks its video and audio drivers when it initialises them.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // RunView reads it. The joined path is a string, which is streamed without the quotes an
    // fs::path would add and which would break the JSON.
    std::ofstream(dir / "settings.json") << R"({"app": {"dataDirectory": ")" << (dir / "data")
                                         << R"("}, "FlyManager": {"StartTimeFly": 2, "CountAirplanes": 40}})";
    // StartTimeFly is 2, so the picture taken two frames into the decor scene still shows the
    // body, and the one 4 seconds later shows the swarm.
    std::ofstream(dir / "view.script") << "expect-scene Loading\nframes 2\nexpect-scene Loading\nscreenshot "
                                       << (dir / "loading.png") << "\nwait-scene DAVuvad\nwait-active 2\n"
                                       << "click DecorButton\nwait-scene Decor\nframes 2\nscreenshot "
                                       << (dir / "body.png") << "\nseconds 4\nexpect-inactive MainBody\n"
                                       << "screenshot " << (dir / "swarm.png") << "\n";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunView(
        {"--demo", "--synthetic", "--settings", dir / "settings.json", "--script", dir / "view.script"}, out,
        err);
    // Looked at before the status, so that a machine that cannot open a window skips the test
    // instead of failing it.
    if (err.str().find("no window can be opened") != std::string::npos) {
        GTEST_SKIP() << err.str();
    }
    ASSERT_EQ(status, 0) << err.str();

    const Image loading = ReadPng(dir / "loading.png");
    EXPECT_GT(CountPixels(loading, 0, LoadingGreen), 50) << "the loading bar is drawn";
    const Image body = ReadPng(dir / "body.png");
    const Image swarm = ReadPng(dir / "swarm.png");
    // An empty picture has no red pixels either, so without this the check that the body is gone
    // would pass on nothing.
    ASSERT_GT(swarm.height, 0);
    // Below the countdown and the back button.
    const int below = swarm.height / 4;
    EXPECT_GT(CountPixels(body, below, BodyRed), 200) << "the main body is drawn before the release";
    EXPECT_LT(CountPixels(body, below, AirplaneWhite), 5);
    EXPECT_GT(CountPixels(swarm, below, AirplaneWhite), 40) << "the airplanes are drawn after the release";
    EXPECT_EQ(CountPixels(swarm, below, BodyRed), 0) << "the body is gone";
    // The countdown's band, between the back button and the body.
    const auto white = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
    // In a picture 640 high this band is rows 64 to 159, as the end row is exclusive.
    EXPECT_GT(CountPixels(body, body.height / 10, white, body.height / 4), 20) << "the countdown is drawn";
}

TEST(ShellViewTest, TheWindowTakesTheAspectOfTheOrientationTheMainSceneLocks) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::TempDir dir;
    // A landscape window; the loading scene locks nothing, the main scene locks portrait.
    std::ofstream(dir / "settings.json")
        << R"({"app": {"dataDirectory": ")" << (dir / "data")
        << R"(", "network": "off", "screen": {"width": 800, "height": 400}}})";
    std::ofstream(dir / "view.script")
        << "frames 1\nexpect-scene Loading\nscreenshot " << (dir / "loading.png")
        << "\nwait-scene DAVuvad\nframes 2\nscreenshot " << (dir / "main.png") << "\n";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunView(
        {"--synthetic", "--settings", dir / "settings.json", "--script", dir / "view.script"}, out, err);
    if (err.str().find("no window can be opened") != std::string::npos) {
        GTEST_SKIP() << err.str();
    }
    ASSERT_EQ(status, 0) << err.str();
    const Image loading = ReadPng(dir / "loading.png");
    const Image main = ReadPng(dir / "main.png");
    // The pictures come out at half the configured 800 by 400, and the portrait lock swaps the two
    // sides.
    EXPECT_EQ(std::pair(loading.width, loading.height), std::pair(400, 200));
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(200, 400));
}

std::shared_ptr<Texture> Solid(std::uint8_t grey) {
    auto texture = std::make_shared<Texture>();
    // 2 x 2 pixels of four bytes are the 16 bytes; alpha gets the grey value too.
    texture->Replace(Image{2, 2, PixelFormat::Rgba8, std::vector<std::uint8_t>(16, grey)});
    return texture;
}

TEST(SceneResourceStepTest, ALoadCreatesItsPicturesTexturesAsPartOfItsProgressBeforeActivating) {
    auto made = MakeOffscreenRenderer({64, 64});
    if (!made) {
        GTEST_SKIP() << made.error();
    }
    // Taken before the owning pointer moves into the platform. The move leaves the renderer where
    // it is, so the reference holds while the engine lives.
    Renderer& renderer = **made;
    Platform platform;
    platform.renderer = std::move(made).value();
    Engine engine(std::move(platform));
    engine.SetRenderer(
        [](Engine& e) { e.platform().renderer->Submit(DrawScene(e, e.platform().renderer->Size())); });
    // At most four textures are created per frame, which gives the 4, 8, 10 expected below.
    engine.SetSceneResourceStep(SceneResourceStep(4));

    // Ten pictures, one of them on an inactive object, and one shared by two images.
    std::vector<std::shared_ptr<Texture>> textures;
    for (int i = 0; i < 10; ++i) {
        textures.push_back(Solid(static_cast<std::uint8_t>(20 * i)));
    }
    engine.RegisterScene("Pictures", [&textures](Engine& e) {
        SceneObject& canvas = e.CreateUiObject("Canvas");
        canvas.AddComponent<Canvas>();
        // One round more than there are textures: the eleventh image has index 10 % 10 = 0 and
        // shares the first texture.
        for (std::size_t i = 0; i <= textures.size(); ++i) {
            SceneObject& object = e.CreateUiObject("Picture" + std::to_string(i), &canvas);
            object.AddComponent<ImageView>().picture = Picture::FromTexture(textures[i % textures.size()]);
            // The inactive object's texture still has to be created, since all ten are expected
            // before activation.
            object.SetActive(i != 3);
        }
    });
    const auto prepared = [&] {
        return std::count_if(textures.begin(), textures.end(),
                             [&](const auto& texture) { return renderer.HasTexture(*texture); });
    };
    auto load = engine.LoadSceneAsync("Pictures");
    // Holds the load after its textures, so that the frames below can see the state before the
    // scene takes over.
    load->allowSceneActivation = false;
    // Units: the build, the textures (4, 8 then all 10), and the activation.
    const std::array<float, 5> progress = {1 / 3.0F, 1.4F / 3, 1.8F / 3, 2 / 3.0F, 2 / 3.0F};
    const std::array<long, 5> created = {0, 4, 8, 10, 10};
    for (std::size_t frame = 0; frame < progress.size(); ++frame) {
        engine.Tick(1.0 / 60);
        EXPECT_NEAR(load->progress(), progress[frame], 1e-5F) << "frame " << frame;
        EXPECT_EQ(prepared(), created[frame]) << "frame " << frame;
        EXPECT_NE(engine.sceneName(), "Pictures");
    }
    const std::uint64_t uploads = renderer.Stats().textureUploads;
    // Ten uploads for eleven images: the shared texture goes up once.
    EXPECT_EQ(uploads, 10U);
    load->allowSceneActivation = true;
    engine.Tick(1.0 / 60);
    engine.Tick(1.0 / 60);
    EXPECT_EQ(engine.sceneName(), "Pictures");
    EXPECT_FLOAT_EQ(load->progress(), 1.0F);
    EXPECT_GE(renderer.Stats().framesDrawn, 2U);
    EXPECT_EQ(renderer.Stats().textureUploads, uploads) << "drawing the scene uploads nothing more";
    engine.UnloadScene();
}

TEST(SceneResourceStepTest, TheAppsRunnerCreatesTexturesWhileLoadingWhenItDrawsEveryFrame) {
    testing::TempDir dir;
    const nlohmann::json settings = {
        {"app", {{"dataDirectory", dir.str() + "/data"}, {"network", "off"}, {"drawEveryFrame", true}}}};
    auto created = Session::Create(settings, TrackerChoice::Scripted, DrawingChoice::Offscreen);
    ASSERT_TRUE(created) << created.error();
    Engine& engine = (*created)->engine();
    Renderer& renderer = *engine.platform().renderer;
    // The session is created even without a GL context, so its log is what tells whether there is
    // anything to test.
    if ((*created)->logged()->CountContaining("No GL context for drawing") > 0) {
        GTEST_SKIP() << "no GL context";
    }
    auto texture = Solid(128);
    // The builder holds the texture by shared pointer, so it does not depend on the local
    // variable.
    engine.RegisterScene("Picture", [texture](Engine& e) {
        SceneObject& canvas = e.CreateUiObject("Canvas");
        canvas.AddComponent<Canvas>();
        e.CreateUiObject("Picture", &canvas).AddComponent<ImageView>().picture =
            Picture::FromTexture(texture);
    });
    auto load = engine.LoadSceneAsync("Picture");
    load->allowSceneActivation = false;
    // Stops at the first frame that finds the texture, and gives up after 600 frames, 10 seconds
    // of engine time, so a load that stalls fails the test rather than hanging it.
    for (int frame = 0; frame < 600 && !renderer.HasTexture(*texture); ++frame) {
        engine.Tick(1.0 / 60);
    }
    EXPECT_TRUE(renderer.HasTexture(*texture))
        << engine.sceneName() << " " << engine.pendingSceneLoads().size() << " " << load->progress();
    // With activation held, a texture that exists here was made by the load, not by drawing the
    // activated scene.
    EXPECT_FALSE(load->isDone());
    EXPECT_NE(engine.sceneName(), "Picture");
}

// Each `view --demo` starts on a new data directory, so that no earlier run's cache shows through,
// unless --data names one; --watch gives the run its catalog watch.
TEST(ShellViewTest, TheDemoTakesANewDataDirectoryPerRunUnlessOneIsGiven) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::TempDir dir;
    std::ofstream(dir / "view.script") << "wait-scene DAVuvad\nwait-active 2\nreload\n";
    const auto run = [&](std::vector<std::string> extra) -> std::string {
        std::vector<std::string> args{"--demo", "--synthetic", "--script", dir / "view.script"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::ostringstream out;
        std::ostringstream err;
        const int status = RunView(args, out, err);
        if (err.str().find("no window can be opened") != std::string::npos) {
            return {};
        }
        EXPECT_EQ(status, 0) << err.str();
        const std::string text = out.str();
        const auto at = text.find(", data in ");
        // The searched text is 10 characters long, so the path starts at at + 10 and ends before
        // the newline: with at 20 and the newline at 45 it is the 15 characters from 30. Without a
        // newline the length is huge and substr stops at the end of the text.
        return at == std::string::npos ? "<none>" : text.substr(at + 10, text.find('\n', at) - at - 10);
    };
    const std::string first = run({});
    if (first.empty()) {
        GTEST_SKIP() << "no window can be opened";
    }
    const std::string second = run({});
    EXPECT_NE(first, second);
    for (const std::string& made : {first, second}) {
        EXPECT_TRUE(fs::exists(fs::path(made) / "markers.csv")) << made;
        // These directories were chosen by the runs and not by this test's TempDir, so they are
        // removed here.
        fs::remove_all(made);
    }
    const std::string given = fs::path(dir / "mine").string();
    EXPECT_EQ(run({"--data", given, "--watch"}), given);
    EXPECT_TRUE(fs::exists(fs::path(given) / "categories.csv"));
}

TEST(SceneResourceStepTest, OnDemandTheRunnerMakesItsGlContextForTheFirstFrameReadWithTheLoadsTexturesReady) {
    // This renderer is dropped at once; it just finds out whether a GL context can be made at all.
    if (!MakeOffscreenRenderer({4, 4})) {
        GTEST_SKIP() << "no GL context";
    }
    testing::TempDir dir;
    const nlohmann::json settings = {{"app", {{"dataDirectory", dir.str() + "/data"}, {"network", "off"}}}};
    auto created = Session::Create(settings, TrackerChoice::Scripted, DrawingChoice::Offscreen);
    ASSERT_TRUE(created) << created.error();
    Engine& engine = (*created)->engine();
    // The settings leave out drawEveryFrame, and the session then has to hold the renderer that
    // waits until a picture is asked for.
    auto* renderer = dynamic_cast<OnDemandRenderer*>(engine.platform().renderer.get());
    ASSERT_NE(renderer, nullptr);
    auto texture = Solid(128);
    engine.RegisterScene("Picture", [texture](Engine& e) {
        SceneObject& canvas = e.CreateUiObject("Canvas");
        canvas.AddComponent<Canvas>();
        e.CreateUiObject("Picture", &canvas).AddComponent<ImageView>().picture =
            Picture::FromTexture(texture);
    });
    // The load keeps its texture step (its frames are those of a run that draws every frame).
    auto load = engine.LoadSceneAsync("Picture");
    // Activation is not held here, so the load runs to its end and the loop stops when the scene
    // has changed.
    for (int frame = 0; frame < 600 && engine.sceneName() != "Picture"; ++frame) {
        engine.Tick(1.0 / 60);
    }
    EXPECT_EQ(engine.sceneName(), "Picture");
    // The whole load has passed without a context being made or a frame being drawn.
    EXPECT_FALSE(renderer->Made());
    EXPECT_EQ(renderer->Stats().framesDrawn, 0U);

    // Reading the screen is what makes the context, creates the texture and draws the one frame.
    ASSERT_TRUE(renderer->ReadScreenPixels());
    EXPECT_TRUE(renderer->Made());
    EXPECT_TRUE(renderer->HasTexture(*texture));
    EXPECT_EQ(renderer->Stats().framesDrawn, 1U);
    for (int frame = 0; frame < 5; ++frame) {
        engine.Tick(1.0 / 60);
    }
    // Having a context does not start drawing on every tick: five more frames leave the count at
    // one.
    EXPECT_EQ(renderer->Stats().framesDrawn, 1U);
    engine.UnloadScene();
}

}  // namespace
}  // namespace sheetlens
