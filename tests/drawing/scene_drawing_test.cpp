/*
 * Checks what the engine hands its renderer each frame, and that a settled frame does so without
 * allocating. Replaced global allocation functions count allocations for the whole binary between
 * two writes of a flag. A fake renderer keeps the last draw list and counts how many it was given;
 * the fixture builds a scene over it, and the tests step the engine and compare the kept list with
 * one built directly by DrawScene. A second fake stands on the drawing side and counts the
 * engine's calls to it, with a renderer that draws and with one that does not.
 */
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "drawing/scene_drawing.h"
#include "engine/camera.h"
#include "engine/ui.h"
#include "presentation/curved_canvas.h"
#include "support/engine_fixture.h"
#include "tracking/ar_camera.h"

// Every allocation of this test binary is counted while `g_counting` is on.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Over-aligned allocations go through other overloads, which are not replaced here, so they are
// not counted.
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// Goes through the single-object form, so an array is counted once and fails in the same way.
void* operator new[](std::size_t size) {
    return operator new(size);
}
// Memory from the replaced operator new comes from malloc, so each matching delete form must hand
// it back to free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

namespace sheetlens {
namespace {

// Keeps the lists it is given, as a drawing renderer does; `draws` says whether it draws them.
class KeepingRenderer final : public Renderer {
  public:
    explicit KeepingRenderer(bool draws) : m_draws(draws) {}
    void Submit(DrawList list) override {
        ++submitted;
        last = std::move(list);
    }
    // The caller gets the previous frame's list back, with the memory it has grown. Two lists thus
    // take turns, and a settled frame can refill one without allocating; Submit instead takes the
    // new list over and gives nothing back.
    void SwapDrawList(DrawList& list) override {
        ++submitted;
        std::swap(last, list);
    }
    bool DrawsFrames() const override { return m_draws; }
    void RenderFrame() override {}
    Result<Image> ReadScreenPixels() override { return Error{"not kept"}; }
    ScreenSize Size() const override { return {720, 1280}; }

    int submitted = 0;
    DrawList last;

  private:
    bool m_draws;
};

Platform WithRenderer(bool draws) {
    Platform platform;
    platform.renderer = std::make_unique<KeepingRenderer>(draws);
    return platform;
}

// The pixel data must match the image's size: 8 x 4 pixels of 4 bytes make 128 bytes, each set to
// 200, alpha included.
std::shared_ptr<Texture> SolidTexture() {
    auto texture = std::make_shared<Texture>();
    texture->Replace(Image{8, 4, PixelFormat::Rgba8, std::vector<std::uint8_t>(8 * 4 * 4, 200)});
    return texture;
}

class SceneDrawingTest : public testing::EngineTest {
  protected:
    SceneDrawingTest() : EngineTest(WithRenderer(true)) {}

    // The cast is unchecked; it holds because the constructor gives the platform a
    // KeepingRenderer, which the platform then owns.
    KeepingRenderer& renderer() { return static_cast<KeepingRenderer&>(*engine.platform().renderer); }

    // A plain camera over a bent picture plane and a target outline, and a canvas with every widget
    // kind, its texts longer than a string keeps without memory of its own.
    void BuildScene() {
        engine.CreateObject("Camera").AddComponent<Camera>();
        auto& plane = engine.CreateObject("Picture");
        plane.transform().localPosition = glm::vec3(0, 0, 2);
        plane.AddComponent<ImageView>().picture = Picture::FromTexture(SolidTexture());
        auto& curve = plane.AddComponent<CurvedCanvas>();
        curve.SetVertexBending(true);
        curve.SetAngle(90);
        // Together with the plane's own mesh this gives the two meshes the idle-frame test
        // expects.
        plane.AddComponent<TargetOutline>().debugShowOutline = true;

        auto& canvas = engine.CreateUiObject("Canvas");
        canvas.AddComponent<Canvas>();
        auto& title = engine.CreateUiObject("Title", &canvas);
        title.AddComponent<Label>().text = "<color=red>A title longer than the short-string buffer</color>";
        auto& bar = engine.CreateUiObject("Progress", &canvas);
        bar.AddComponent<ProgressBar>().showPercentage = true;
        bar.GetComponent<ProgressBar>()->SetValue(0.4F);
        engine.CreateUiObject("Retry", &canvas).AddComponent<Button>();
        engine.CreateUiObject("Icon", &canvas).AddComponent<ImageView>().picture =
            Picture::FromTexture(SolidTexture());
    }
};

TEST_F(SceneDrawingTest, AnIdleFrameAllocatesNothing) {
    engine.SetDrawing(std::make_unique<SceneDrawing>());
    BuildScene();
    Step(3);  // the first frames make the meshes, the layout and both lists' memory

    // The counter is cleared before the flag goes up, and the flag goes down before the checks, so
    // only the step itself is counted and not what the test framework allocates.
    g_allocations = 0;
    g_counting = true;
    Step();
    g_counting = false;

    EXPECT_EQ(g_allocations.load(), 0U);
    // The frame was drawn: the plane and the outline, the widgets with their texts.
    EXPECT_EQ(renderer().last.meshes.size(), 2U);
    ASSERT_FALSE(renderer().last.ui.empty());
    // The title is the first widget created under the canvas and comes first in the list, its
    // colour tag already taken out.
    EXPECT_EQ(renderer().last.ui.front().text, "A title longer than the short-string buffer");
}

TEST_F(SceneDrawingTest, TheEngineDrawsWhatTheSceneDrawingBuildsWithoutBeingAsked) {
    engine.SetDrawing(std::make_unique<SceneDrawing>());
    BuildScene();
    Step(2);

    // Built after the last step with nothing changed in between, so both lists describe the same
    // state of the scene.
    const DrawList fresh = DrawScene(engine, renderer().Size());
    const DrawList& drawn = renderer().last;
    // One list for each of the two steps; the direct DrawScene call above submits none.
    EXPECT_EQ(renderer().submitted, 2);
    ASSERT_EQ(drawn.meshes.size(), fresh.meshes.size());
    for (std::size_t i = 0; i < drawn.meshes.size(); ++i) {
        EXPECT_EQ(drawn.meshes[i].mesh, fresh.meshes[i].mesh) << "the same cached mesh, " << i;
        EXPECT_EQ(drawn.meshes[i].model, fresh.meshes[i].model) << i;
    }
    ASSERT_EQ(drawn.ui.size(), fresh.ui.size());
    for (std::size_t i = 0; i < drawn.ui.size(); ++i) {
        EXPECT_EQ(drawn.ui[i].kind, fresh.ui[i].kind) << i;
        EXPECT_EQ(drawn.ui[i].text, fresh.ui[i].text) << i;
        EXPECT_EQ(drawn.ui[i].color, fresh.ui[i].color) << i;
        EXPECT_EQ(drawn.ui[i].rounding, fresh.ui[i].rounding) << i;
    }
    EXPECT_EQ(drawn.clearColor, fresh.clearColor);
    EXPECT_EQ(drawn.projection, fresh.projection);
}

// SetDrawing is not called here, so the plane and outline give no meshes, while as many widgets
// arrive as DrawScene finds.
TEST_F(SceneDrawingTest, WithoutASceneDrawingTheEngineDrawsTheWidgetsAlone) {
    BuildScene();
    Step();

    EXPECT_EQ(renderer().submitted, 1);
    EXPECT_TRUE(renderer().last.meshes.empty());
    EXPECT_EQ(renderer().last.ui.size(), DrawScene(engine, renderer().Size()).ui.size());
}

// Counts what the engine asks of it.
class CountingDrawing final : public FrameDrawing {
  public:
    void Draw(Engine& /*engine*/, ScreenSize /*screen*/, DrawList& /*list*/) override { ++draws; }
    // The step it returns does no work and gives 1.0F on its first call.
    SceneLoadStep ResourceStep() override {
        ++resourceSteps;
        return [](Engine&, const SceneLoad&) { return 1.0F; };
    }
    int draws = 0;
    int resourceSteps = 0;
};

TEST(FrameDrawingTest, TheEngineDrawsAndPreparesLoadsOnlyForARendererThatDraws) {
    for (const bool draws : {true, false}) {
        Engine engine(WithRenderer(draws));
        auto drawing = std::make_unique<CountingDrawing>();
        // Taken before the pointer is moved into the engine; moving a unique_ptr leaves the object
        // where it is, so the counters can still be read.
        CountingDrawing& counted = *drawing;
        engine.SetDrawing(std::move(drawing));
        engine.RegisterScene("Empty", [](Engine&) {});
        (void)engine.LoadSceneAsync("Empty");
        engine.Tick(1.0 / 60);

        // One tick with a load pending: a drawing renderer brings one Draw, one ResourceStep and
        // one submitted list, the other kind none of them.
        const int expected = draws ? 1 : 0;
        EXPECT_EQ(counted.draws, expected) << draws;
        EXPECT_EQ(counted.resourceSteps, expected) << draws;
        EXPECT_EQ(static_cast<KeepingRenderer&>(*engine.platform().renderer).submitted, expected) << draws;
    }
}

}  // namespace
}  // namespace sheetlens
