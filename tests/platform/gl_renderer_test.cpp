/*
 * Renders small scenes into an offscreen surface and judges the renderer by the pixels it reads
 * back. One fixture holds the renderer, and its Draw submits a list, renders it and reads the
 * screen at once. Other tests request a read-back of the camera view without the UI, which is
 * answered through a callback during RenderFrame or DeliverReadbacks. They therefore render or
 * poll up to a limit, and the variables the callback writes to have to stay alive until it runs or
 * the renderer is gone. Where no GL context can be made, the fixture skips its tests.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"

namespace sheetlens {
namespace {

using Rgba = std::array<int, 4>;

// Fills four bytes per pixel, row by row. Replace hands the image to the texture, which is what a
// draw list can refer to.
std::shared_ptr<Texture> Solid(int width, int height, Rgba colour) {
    auto texture = std::make_shared<Texture>();
    Image image{width, height, PixelFormat::Rgba8, {}};
    for (int i = 0; i < width * height; ++i) {
        for (int c = 0; c < 4; ++c) {
            image.pixels.push_back(static_cast<std::uint8_t>(colour[c]));
        }
    }
    texture->Replace(std::move(image));
    return texture;
}

// The byte offset is (y * width + x) * 4, so pixel 10,10 of a 64-wide image starts at byte 2600.
// It needs four-byte pixels and coordinates inside the image.
Rgba PixelAt(const Image& image, int x, int y) {
    const auto at = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

// Alpha is left out; tests that care about it compare it on their own. The tolerance absorbs
// rounding in the driver.
void ExpectNear(const Rgba& actual, const Rgba& expected, int tolerance = 3) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
    }
}

class GlRendererTest : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so the bodies can use renderer without a
    // null check.
    void SetUp() override {
        auto made = MakeOffscreenRenderer({64, 32});
        if (!made) {
            GTEST_SKIP() << "no GL context: " << made.error();
        }
        renderer = std::move(made).value();
    }
    // Takes the list by value, so a caller can change its own copy and draw again. A failed read
    // is reported as a test failure and gives an empty image.
    Image Draw(DrawList list) {
        renderer->Submit(std::move(list));
        renderer->RenderFrame();
        auto pixels = renderer->ReadScreenPixels();
        EXPECT_TRUE(pixels) << pixels.error();
        return pixels ? *pixels : Image{};
    }
    std::unique_ptr<GlesRenderer> renderer;
};

TEST_F(GlRendererTest, ReadsBackTheClearColourAndTheBackgroundTopRowFirst) {
    DrawList list;
    list.clearColor = {0, 0, 1, 1};
    Image blank = Draw(list);
    ASSERT_EQ(blank.width, 64);
    ASSERT_EQ(blank.height, 32);
    ExpectNear(PixelAt(blank, 10, 10), {0, 0, 255, 255});

    // A two-row picture: red on top, green below.
    auto picture = std::make_shared<Texture>();
    // The one-pixel-wide picture is stretched over the whole screen. Rows 2 and 29 are sampled,
    // far from the seam in the middle where filtering may mix the colours.
    Image rows{1, 2, PixelFormat::Rgba8, {255, 0, 0, 255, 0, 255, 0, 255}};
    picture->Replace(rows);
    list.background = picture;
    Image drawn = Draw(list);
    ExpectNear(PixelAt(drawn, 32, 2), {255, 0, 0, 255});
    ExpectNear(PixelAt(drawn, 32, 29), {0, 255, 0, 255});
}

TEST_F(GlRendererTest, UploadsATextureOnlyWhenItsRevisionChanges) {
    DrawList list;
    list.background = Solid(4, 4, {10, 200, 30, 255});
    Draw(list);
    // Counted after the first draw, which has to upload; the two draws after it may not add to it.
    const auto first = renderer->Stats().textureUploads;
    Draw(list);
    Draw(list);
    EXPECT_EQ(renderer->Stats().textureUploads, first);
    // The same texture object gets new pixels, so a renderer that compared addresses alone would
    // go on showing the old ones.
    std::const_pointer_cast<Texture>(list.background)->Replace(Solid(4, 4, {200, 10, 30, 255})->image);
    Image changed = Draw(list);
    EXPECT_EQ(renderer->Stats().textureUploads, first + 1);
    ExpectNear(PixelAt(changed, 5, 5), {200, 10, 30, 255});
}

TEST_F(GlRendererTest, DrawsDxt1TexturesAndScalesDownPicturesOverTheLimit) {
    PngJpegPictureCodec codec;
    auto compressed = std::make_shared<Texture>();
    auto dxt = codec.CompressDxt1(Solid(16, 16, {255, 0, 0, 255})->image);
    ASSERT_TRUE(dxt);
    compressed->Replace(*dxt);
    DrawList list;
    list.background = compressed;
    // DXT1 keeps its end colours in 16 bits and is lossy, so the tolerance is wider here.
    ExpectNear(PixelAt(Draw(list), 30, 15), {255, 0, 0, 255}, 8);

    // Both pictures that follow exceed 32 pixels in width and height, so neither can be uploaded
    // at its own size.
    renderer->SetMaxTextureSize(32);
    list.background = Solid(256, 64, {0, 128, 255, 255});
    ExpectNear(PixelAt(Draw(list), 30, 15), {0, 128, 255, 255});
    // Compressed and too large: decoded, then scaled.
    auto large = std::make_shared<Texture>();
    large->Replace(*codec.CompressDxt1(Solid(128, 128, {0, 255, 0, 255})->image));
    list.background = large;
    ExpectNear(PixelAt(Draw(list), 30, 15), {0, 255, 0, 255}, 8);
}

TEST_F(GlRendererTest, EveryScriptDrawsItsOwnGlyphsAndAnUnchangedTextIsLaidOutOnce) {
    renderer->SetSize({96, 48});
    const auto text = [this](const char* utf8) {
        DrawList list;
        UiDraw draw;
        draw.kind = UiDraw::Kind::Text;
        draw.rect = {0, 0, 96, 48};
        draw.text = utf8;
        draw.textSize = 40;
        draw.align = TextAlign::Centre;
        list.ui.push_back(draw);
        return Draw(list);
    };
    // Counts bright pixels by the red channel alone, one in every four bytes.
    const auto lit = [](const Image& image) {
        int count = 0;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            count += image.pixels[i] > 128 ? 1 : 0;
        }
        return count;
    };
    // A hollow square, the usual look of a missing glyph. The words below have one or two
    // characters each, so if their glyphs were missing and drawn as squares, the picture would
    // match that of one or of two squares.
    const Image box = text("\u25a1");
    EXPECT_GT(lit(box), 40);
    for (const char* word : {"Ab", "\u03a9\u03bb", "\u0416\u044f", "\u4e2d", "\u3042", "\ud55c",
                             "\u0645\u0631", "\u05e9\u05dc", "\u0e2a\u0e27"}) {
        const Image drawn = text(word);
        EXPECT_GT(lit(drawn), 40) << word;
        EXPECT_NE(drawn.pixels, box.pixels) << word;
        EXPECT_NE(drawn.pixels, text("\u25a1\u25a1").pixels) << word;
    }
    // Ab was laid out in the loop, so both draws have to reuse that layout although other texts
    // came between.
    const std::uint64_t before = renderer->TextLayouts();
    text("Ab");
    text("Ab");
    EXPECT_EQ(renderer->TextLayouts(), before);
}

// A screen whose camera picture is red over green, with a white UI panel over its left half.
DrawList ArViewWithPanel(Rgba top, Rgba bottom) {
    auto picture = std::make_shared<Texture>();
    picture->Replace(
        Image{1,
              2,
              PixelFormat::Rgba8,
              {static_cast<std::uint8_t>(top[0]), static_cast<std::uint8_t>(top[1]),
               static_cast<std::uint8_t>(top[2]), 255, static_cast<std::uint8_t>(bottom[0]),
               static_cast<std::uint8_t>(bottom[1]), static_cast<std::uint8_t>(bottom[2]), 255}});
    DrawList list;
    list.clearColor = {0, 0, 0, 0};
    list.background = picture;
    UiDraw panel;
    // Covers the left half of the 64-pixel screen. Its colour stays at the default, which the
    // screen checks expect to be white.
    panel.rect = {0, 0, 32, 32};
    list.ui.push_back(panel);
    return list;
}

TEST_F(GlRendererTest, ReadsBackTheArViewWithoutTheUiScaledAndLater) {
    struct Case {
        ScreenSize asked;
        ScreenSize expected;
    };
    // 0 by 0 asks for the screen's own size. 128 by 40 is larger than the screen and of another
    // shape, and still has to be met exactly.
    for (const Case& c : {Case{{32, 16}, {32, 16}}, Case{{0, 0}, {64, 32}}, Case{{128, 40}, {128, 40}}}) {
        SCOPED_TRACE(std::to_string(c.asked.width) + "x" + std::to_string(c.asked.height));
        renderer->Submit(ArViewWithPanel({255, 0, 0, 255}, {0, 255, 0, 255}));
        std::optional<Result<Image>> answer;
        renderer->RequestArViewReadback(c.asked,
                                        [&answer](Result<Image> pixels) { answer = std::move(pixels); });
        renderer->RenderFrame();
        // The answer may take more frames to arrive. The limit turns one that does not come into a
        // failed assertion instead of an endless loop.
        for (int frame = 0; frame < 20 && !answer; ++frame) {
            renderer->RenderFrame();
        }
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(*answer) << answer->error();
        const Image& image = **answer;
        ASSERT_EQ(image.width, c.expected.width);
        ASSERT_EQ(image.height, c.expected.height);
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
        // The panel's half shows the camera picture too; rows come top first; alpha is opaque.
        for (int x : {1, image.width / 4, image.width * 3 / 4, image.width - 2}) {
            ExpectNear(PixelAt(image, x, 1), {255, 0, 0, 255});
            ExpectNear(PixelAt(image, x, image.height - 2), {0, 255, 0, 255});
            EXPECT_EQ(PixelAt(image, x, 1)[3], 255);
        }
        // The screen itself keeps its UI.
        ExpectNear(PixelAt(*renderer->ReadScreenPixels(), 4, 4), {255, 255, 255, 255});
    }
}

TEST_F(GlRendererTest, ReadsBackAnOpaqueArViewOverATransparentClearIntoTheMemoryItIsGiven) {
    // A CPU rasteriser prefers its screen's size: it reads the frame as it is and the receiver scales.
    const ScreenSize preferred = renderer->PreferredReadbackSize({32, 16});
    if (renderer->RasterisesOnCpu()) {
        EXPECT_EQ(preferred, (ScreenSize{64, 32}));
    } else {
        EXPECT_EQ(preferred, (ScreenSize{32, 16}));
    }
    for (ScreenSize size : {ScreenSize{64, 32}, ScreenSize{32, 16}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        DrawList list;
        // Alpha 0 here and the 255 expected below show that the read-back makes the picture
        // opaque. The panel covers the whole screen, so blue means the UI was left out.
        list.clearColor = {0, 0, 1, 0};
        UiDraw panel;
        panel.rect = {0, 0, 64, 32};
        list.ui.push_back(panel);
        renderer->Submit(list);
        std::vector<std::uint8_t> memory(static_cast<std::size_t>(size.width) * size.height * 4);
        // Noted before the move, which passes on the block at its address and leaves memory
        // without it; the answer must come back in that same block.
        const std::uint8_t* given = memory.data();
        renderer->ReuseReadbackMemory(std::move(memory));
        std::optional<Result<Image>> answer;
        renderer->RequestArViewReadback(size,
                                        [&answer](Result<Image> pixels) { answer = std::move(pixels); });
        for (int frame = 0; frame < 20 && !answer; ++frame) {
            renderer->RenderFrame();
        }
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(*answer) << answer->error();
        const Image& image = **answer;
        ASSERT_EQ(image.width, size.width);
        EXPECT_EQ(image.pixels.data(), given);
        for (int x : {0, size.width / 2, size.width - 1}) {
            EXPECT_EQ(PixelAt(image, x, size.height / 2), (Rgba{0, 0, 255, 255}));
        }
    }
}

TEST_F(GlRendererTest, ReadBacksComeInTheOrderOfTheirFramesAndNeverInsideTheRequest) {
    const std::vector<Rgba> colours{{255, 0, 0, 255},    {0, 0, 255, 255},   {0, 255, 0, 255},
                                    {255, 255, 0, 255},  {0, 255, 255, 255}, {255, 0, 255, 255},
                                    {128, 128, 128, 255}};
    std::vector<Rgba> seen;
    std::vector<std::string> errors;
    const auto answered = [&] { return seen.size() + errors.size(); };
    for (const Rgba& colour : colours) {
        renderer->Submit(ArViewWithPanel(colour, colour));
        const std::size_t before = answered();
        // Two requests in one frame at different sizes: both answered, in the order asked.
        for (ScreenSize size : {ScreenSize{16, 8}, ScreenSize{8, 4}}) {
            renderer->RequestArViewReadback(size, [&seen, &errors](Result<Image> pixels) {
                if (pixels) {
                    // Top and bottom share one colour in these scenes, so one corner pixel
                    // identifies the frame.
                    seen.push_back(PixelAt(*pixels, pixels->width - 1, 0));
                } else {
                    errors.push_back(pixels.error());
                }
            });
        }
        EXPECT_EQ(answered(), before) << "answered inside the request";
        renderer->RenderFrame();
    }
    for (int frame = 0; frame < 20 && answered() < 2 * colours.size(); ++frame) {
        renderer->RenderFrame();
    }
    ASSERT_EQ(answered(), 2 * colours.size());
    // A GPU that falls behind fails some read-backs; those answered keep their frames' order.
    const auto same = [](const Rgba& a, const Rgba& b) {
        // Allows a total of 9, or 3 for each channel, far less than the distance between two of
        // the colours.
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 9;
    };
    std::size_t next = 0;
    for (const Rgba& pixel : seen) {
        // next moves forward only and stays on a match, so both sizes of one frame can match it
        // and failed read-backs are skipped. Red, blue, green passes; red, green, blue runs off
        // the end at blue, because next has already moved to index 2.
        while (next < colours.size() && !same(colours[next], pixel)) {
            ++next;
        }
        EXPECT_LT(next, colours.size()) << "a read-back out of its frame's order";
    }
    EXPECT_FALSE(seen.empty());
    for (const std::string& error : errors) {
        EXPECT_EQ(error, "the GPU has not finished the earlier read-backs");
    }
}

TEST_F(GlRendererTest, WhileReadingBackOnACpuRasteriserTheArViewLacksTheUiAndTheScreenHasIt) {
    if (!renderer->RasterisesOnCpu()) {
        GTEST_SKIP() << "frames are drawn in two layers only where the driver rasterises on the CPU";
    }
    // A translucent panel over the white one and over the camera picture: the layers must blend as one.
    DrawList list = ArViewWithPanel({255, 0, 0, 255}, {0, 255, 0, 255});
    UiDraw glass;
    glass.rect = {16, 0, 48, 20};
    glass.color = {0, 0, 1, 0.4F};
    list.ui.push_back(glass);
    // No read-back is pending, so this frame is drawn in one layer and serves as the reference for
    // the split frames.
    const Image screen = Draw(list);
    ASSERT_FALSE(renderer->LastFrameSplit());

    std::vector<Image> answers;
    for (int frame = 0; frame < 4; ++frame) {
        renderer->Submit(list);
        renderer->RequestArViewReadback({0, 0}, [&answers](Result<Image> pixels) {
            ASSERT_TRUE(pixels) << pixels.error();
            answers.push_back(std::move(pixels).value());
        });
        renderer->RenderFrame();
        ASSERT_TRUE(renderer->LastFrameSplit());
        auto snapshot = renderer->ReadScreenPixels();
        ASSERT_TRUE(snapshot) << snapshot.error();
        ASSERT_EQ(snapshot->pixels.size(), screen.pixels.size());
        // The largest difference in any byte. Blending in two steps may round differently, so 1 is
        // allowed.
        int worst = 0;
        for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
            worst = std::max(worst, std::abs(snapshot->pixels[i] - screen.pixels[i]));
        }
        EXPECT_LE(worst, 1) << "the screen differs from one drawn in one layer";
    }
    // The frames' pixels come one frame later, the last with the next frame.
    EXPECT_EQ(answers.size(), 3U);
    renderer->RenderFrame();
    ASSERT_EQ(answers.size(), 4U);
    for (const Image& image : answers) {
        ASSERT_EQ(image.width, 64);
        ASSERT_EQ(image.height, 32);
        // Column 4 lies under the white panel and column 24 under both panels, yet the camera
        // picture must show there unmixed.
        for (int x : {4, 24, 40, 60}) {
            EXPECT_EQ(PixelAt(image, x, 2), (Rgba{255, 0, 0, 255})) << x;
            EXPECT_EQ(PixelAt(image, x, 29), (Rgba{0, 255, 0, 255})) << x;
        }
    }
    // Without snapshots in between, each frame's own pixels come at the latest six frames later (the
    // reader has three frames for a copy, and while it is behind the frames take up to two more layers),
    // in order.
    answers.clear();
    constexpr int kFrames = 8;
    constexpr int kLatestFramesLater = 6;
    for (int frame = 0; frame < kFrames; ++frame) {
        // Red rises by 30 a frame, up to 210, so each answer tells which frame it belongs to.
        renderer->Submit(ArViewWithPanel({30 * frame, 0, 0, 255}, {0, 255, 0, 255}));
        renderer->RequestArViewReadback({0, 0}, [&answers](Result<Image> pixels) {
            ASSERT_TRUE(pixels) << pixels.error();
            answers.push_back(std::move(pixels).value());
        });
        renderer->RenderFrame();
        // Nothing is demanded during frames 0 to 5; by frame 7 at least two answers must be in.
        EXPECT_GE(answers.size() + kLatestFramesLater, static_cast<std::size_t>(frame + 1)) << frame;
    }
    for (int frame = 0; frame < kLatestFramesLater; ++frame) {
        renderer->RenderFrame();
    }
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kFrames));
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int x : {4, 24, 40, 60}) {
            EXPECT_EQ(PixelAt(answers[frame], x, 2), (Rgba{30 * frame, 0, 0, 255})) << frame << " " << x;
            EXPECT_EQ(PixelAt(answers[frame], x, 29), (Rgba{0, 255, 0, 255})) << frame << " " << x;
        }
    }
    // After a long pause the layers' memory is let go, and made again when read-backs come back.
    renderer->Submit(list);
    for (int frame = 0; frame < 100; ++frame) {
        renderer->RenderFrame();
    }
    std::optional<Image> again;
    renderer->RequestArViewReadback({0, 0}, [&again](Result<Image> pixels) {
        ASSERT_TRUE(pixels) << pixels.error();
        again = std::move(pixels).value();
    });
    renderer->RenderFrame();
    ASSERT_TRUE(renderer->LastFrameSplit());
    EXPECT_NEAR(PixelAt(*renderer->ReadScreenPixels(), 4, 4)[0], 255, 1);
    // The layers are split in the frame of the request itself, but the pixels come with the next
    // one.
    renderer->RenderFrame();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(PixelAt(*again, 4, 2), (Rgba{255, 0, 0, 255}));
    // Gone with a layer still being copied: the copy is dropped uncalled.
    bool called = false;
    renderer->RequestArViewReadback({0, 0}, [&called](Result<Image>) { called = true; });
    renderer->RenderFrame();
    ASSERT_TRUE(renderer->LastFrameSplit());
    // The callback writes to a local by reference, so a call made during the reset would change
    // called and be caught.
    renderer.reset();
    EXPECT_FALSE(called);
}

TEST_F(GlRendererTest, ARendererDestroyedWithReadBacksPendingDropsThem) {
    bool called = false;
    renderer->Submit(ArViewWithPanel({255, 0, 0, 255}, {255, 0, 0, 255}));
    renderer->RequestArViewReadback({8, 8}, [&called](Result<Image>) { called = true; });
    renderer->RenderFrame();
    // The first request has been through a frame and the second has not, so the destruction meets
    // both stages.
    renderer->RequestArViewReadback({8, 8}, [&called](Result<Image>) { called = true; });
    renderer.reset();
    EXPECT_FALSE(called);
}

TEST(Dxt1Decoder, DecodesBothPaletteModes) {
    // c0 > c1: four opaque colours; c0 <= c1: three and transparent black.
    const Image opaque{4, 4, PixelFormat::Dxt1, {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x55}};
    // Rows 0 and 3 show the two end colours. Exact equality holds because full red and full blue
    // survive the 16-bit form.
    const Image decoded = DecodeDxt1(opaque);
    EXPECT_EQ(PixelAt(decoded, 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(decoded, 0, 3), (Rgba{0, 0, 255, 255}));
    const Image punch{4, 4, PixelFormat::Dxt1, {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}};
    // The whole value is compared, because ExpectNear would ignore the alpha of 0 that matters
    // here.
    EXPECT_EQ(PixelAt(DecodeDxt1(punch), 2, 2), (Rgba{0, 0, 0, 0}));
}

TEST_F(GlRendererTest, AReadBackArrivesWithoutAnotherFrameDrawn) {
    renderer->Submit(ArViewWithPanel({200, 0, 0, 255}, {0, 255, 0, 255}));
    std::vector<Image> answers;
    renderer->RequestArViewReadback({0, 0}, [&answers](Result<Image> pixels) {
        ASSERT_TRUE(pixels) << pixels.error();
        answers.push_back(std::move(pixels).value());
    });
    renderer->RenderFrame();
    const std::uint64_t drawn = renderer->Stats().framesDrawn;
    // Polls for about a second in all, 500 tries with 2 ms between them, and renders nothing.
    // framesDrawn, taken just before, must not have moved at the end.
    for (int tries = 0; tries < 500 && answers.empty(); ++tries) {
        renderer->DeliverReadbacks();
        if (answers.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(PixelAt(answers[0], 24, 2), (Rgba{200, 0, 0, 255}));
    EXPECT_EQ(renderer->Stats().framesDrawn, drawn);
}

}  // namespace
}  // namespace sheetlens
