#include "platform/headless/on_demand_renderer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sheetlens {
namespace {

// Stands in for the GL renderer: draws by remembering the list; a read-back is copied in the frame after
// its request and answered after that (in the next frame, or when asked without one), as a GPU copy in
// flight would be.
class RecordingRenderer final : public Renderer {
  public:
    struct Seen {
        int made = 0;
        int drawn = 0;
        std::vector<float> drawnClearReds;  // the red of each drawn list's clear colour
        std::vector<const Texture*> prepared;
    };
    // Counting in the constructor makes this the number of times the factory really built a
    // renderer.
    explicit RecordingRenderer(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) { ++m_seen->made; }

    void Submit(DrawList list) override { m_list = std::move(list); }
    bool DrawsFrames() const override { return true; }
    void RenderFrame() override {
        ++m_seen->drawn;
        m_seen->drawnClearReds.push_back(m_list.clearColor.r);
        // The inner exchange runs first: new requests become the ones in flight, and the loop gets
        // those that were in flight before. A request made before frame 1 thus moves in frame 1
        // and is answered in frame 2. Both members are settled before a handler runs, so a handler
        // may ask again without disturbing the loop.
        for (auto& handler : std::exchange(m_inFlight, std::exchange(m_requested, {}))) {
            handler(Image{2, 2, PixelFormat::Rgba8, std::vector<std::uint8_t>(16, 0xFF)});
        }
    }
    // Answers only what a drawn frame has already put in flight; requests still waiting for their
    // frame stay in m_requested.
    void DeliverReadbacks() override {
        for (auto& handler : std::exchange(m_inFlight, {})) {
            handler(Image{2, 2, PixelFormat::Rgba8, std::vector<std::uint8_t>(16, 0xFF)});
        }
    }
    Result<Image> ReadScreenPixels() override {
        // Takes the red from the list last submitted, drawn or not, so only drawnClearReds proves
        // that a draw took place.
        return Image{
            1, 1, PixelFormat::Rgba8, {static_cast<std::uint8_t>(m_list.clearColor.r * 255), 0, 0, 255}};
    }
    ScreenSize Size() const override { return {1, 1}; }
    void RequestArViewReadback(ScreenSize, ReadbackHandler onPixels) override {
        m_requested.push_back(std::move(onPixels));
    }
    void PrepareTexture(const std::shared_ptr<const Texture>& texture) override {
        m_seen->prepared.push_back(texture.get());
    }

  private:
    std::shared_ptr<Seen> m_seen;
    DrawList m_list;
    std::vector<ReadbackHandler> m_requested;
    std::vector<ReadbackHandler> m_inFlight;
};

DrawList ListWithRed(float red) {
    DrawList list;
    list.clearColor = {red, 0, 0, 1};
    return list;
}

class OnDemandRendererTest : public ::testing::Test {
  protected:
    OnDemandRenderer::Factory Working() {
        return [seen = seen](ScreenSize) -> Result<std::unique_ptr<Renderer>> {
            return std::unique_ptr<Renderer>(std::make_unique<RecordingRenderer>(seen));
        };
    }
    // One engine frame: the list submitted, then the frame rendered.
    void Frame(OnDemandRenderer& renderer, float red) {
        DrawList list = ListWithRed(red);
        renderer.SwapDrawList(list);
        renderer.RenderFrame();
    }

    std::shared_ptr<RecordingRenderer::Seen> seen = std::make_shared<RecordingRenderer::Seen>();
    std::vector<std::string> notices;
    std::function<void(std::string_view)> onNotice = [this](std::string_view line) {
        notices.emplace_back(line);
    };
};

TEST_F(OnDemandRendererTest, DrawsOnlyTheFramesThatAreReadAndMakesTheRealRendererOnceForTheFirst) {
    OnDemandRenderer renderer({8, 4}, Working(), onNotice);
    EXPECT_TRUE(renderer.DrawsFrames());
    for (int frame = 0; frame < 10; ++frame) {
        Frame(renderer, 0.1F);
    }
    EXPECT_FALSE(renderer.Made());
    EXPECT_EQ(seen->made, 0);
    EXPECT_EQ(renderer.Size(), (ScreenSize{8, 4}));
    EXPECT_EQ(renderer.FramesSeen(), 10U);

    // The screen read draws the last frame's list, once however often it is read.
    Frame(renderer, 0.6F);
    auto pixels = renderer.ReadScreenPixels();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixels[0], static_cast<std::uint8_t>(0.6F * 255));
    EXPECT_TRUE(renderer.ReadScreenPixels());
    EXPECT_EQ(seen->drawnClearReds, std::vector<float>{0.6F});

    Frame(renderer, 0.2F);
    Frame(renderer, 0.8F);
    EXPECT_EQ(renderer.ReadScreenPixels()->pixels[0], static_cast<std::uint8_t>(0.8F * 255));
    // No 0.2: its frame was replaced by the 0.8 one before anything read it.
    EXPECT_EQ(seen->drawnClearReds, (std::vector<float>{0.6F, 0.8F}));
    EXPECT_EQ(seen->made, 1);
    EXPECT_TRUE(notices.empty());
}

TEST_F(OnDemandRendererTest, AReadBackDrawsTheFrameItAsksForAndIsAnsweredInFramesNotDrawn) {
    OnDemandRenderer renderer({8, 4}, Working(), onNotice);
    Frame(renderer, 0.1F);
    int answered = 0;
    renderer.RequestArViewReadback({}, [&answered](Result<Image> pixels) { answered += pixels ? 1 : 0; });
    // The request itself makes the renderer, before a frame is drawn with it.
    EXPECT_EQ(seen->made, 1);
    Frame(renderer, 0.2F);  // the frame asked for
    EXPECT_EQ(answered, 0);
    Frame(renderer, 0.3F);  // not drawn; the copy arrives
    // The answer must come through DeliverReadbacks, because RenderFrame would have added 0.3 to
    // the drawn reds checked below.
    EXPECT_EQ(answered, 1);
    renderer.RequestArViewReadback({}, [&answered](Result<Image>) { ++answered; });
    Frame(renderer, 0.4F);
    Frame(renderer, 0.5F);
    Frame(renderer, 0.6F);
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(seen->drawnClearReds, (std::vector<float>{0.2F, 0.4F}));
}

TEST_F(OnDemandRendererTest, TexturesPreparedBeforeTheRendererIsMadeArePreparedWhenItIs) {
    OnDemandRenderer renderer({8, 4}, Working(), onNotice);
    auto kept = std::make_shared<Texture>();
    auto gone = std::make_shared<Texture>();
    renderer.PrepareTexture(kept);
    renderer.PrepareTexture(gone);
    // Drops the last reference while the texture still waits. Only the kept one is expected below,
    // so waiting must not keep a texture alive.
    gone.reset();
    EXPECT_FALSE(renderer.HasTexture(*kept));
    EXPECT_FALSE(renderer.Made());
    Frame(renderer, 0.5F);
    ASSERT_TRUE(renderer.ReadScreenPixels());
    EXPECT_EQ(seen->prepared, std::vector<const Texture*>{kept.get()});

    auto later = std::make_shared<Texture>();
    renderer.PrepareTexture(later);
    // With the renderer made, a texture is passed on at once, without another frame or read.
    EXPECT_EQ(seen->prepared, (std::vector<const Texture*>{kept.get(), later.get()}));
}

TEST_F(OnDemandRendererTest, WithoutAGlContextItSaysSoOnceAndAnswersBlackFramesOfItsSize) {
    int tries = 0;
    OnDemandRenderer renderer(
        {8, 4},
        [&tries](ScreenSize) -> Result<std::unique_ptr<Renderer>> {
            ++tries;
            return Error{"no EGL display"};
        },
        onNotice);
    Frame(renderer, 0.5F);
    // Frames alone don't try the factory, so the notice waits for the first read.
    EXPECT_TRUE(notices.empty());
    for (int read = 0; read < 3; ++read) {
        auto pixels = renderer.ReadScreenPixels();
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width, 8);
        EXPECT_EQ(pixels->height, 4);
        EXPECT_EQ(pixels->pixels[0], 0);
        Frame(renderer, 0.5F);
    }
    // Three reads with frames between them share one attempt: the failure is remembered, not
    // retried.
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(notices,
              std::vector<std::string>{"No GL context for drawing (no EGL display): frames are not drawn"});
}

}  // namespace
}  // namespace sheetlens
