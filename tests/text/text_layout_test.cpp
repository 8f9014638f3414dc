// The text layout on the system's fonts (DejaVu Sans and Noto): where lines break in each script, the
// "…" of a box too small, the order of right-to-left text, and every character with a glyph.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/fonts/fontconfig_font_source.h"
#include "platform/portable/text/text_layout.h"

namespace sheetlens {
namespace {

constexpr float kSize = 20;
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextLayoutTest : public ::testing::Test {
  protected:
    LaidOutText Lay(const std::string& text, float width, float height = 1000, bool ellipsis = false) {
        TextBox box;
        box.size = kSize;
        box.width = width;
        box.height = height;
        box.ellipsis = ellipsis;
        LaidOutText out;
        layout.Lay(text, box, out);
        return out;
    }
    float Width(const std::string& text) { return Lay(text, 1e6F).width; }
    static std::vector<std::string> Lines(const std::string& text, const LaidOutText& out) {
        std::vector<std::string> lines;
        for (const TextLine& line : out.lines) {
            lines.push_back(text.substr(line.begin, line.end - line.begin) + (line.ellipsis ? "\u2026" : ""));
        }
        return lines;
    }

    TextLayout layout{std::make_unique<FontconfigFontSource>(kDejaVu)};
};

TEST_F(TextLayoutTest, BreaksLinesWhereEachScriptAllows) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::string widest;  // the box is as wide as this (the widest line when empty), and a pixel more
        bool ellipsis = false;
        int boxLines = 100;
    };
    const std::vector<Case> cases = {
        {"Latin words", "The quick brown fox jumps over", {"The quick brown", "fox jumps over"}, ""},
        {"CJK between any two characters", "東京国立博物館の収蔵品", {"東京国立博", "物館の収蔵", "品"}, ""},
        {"Thai between dictionary words", "สวัสดีครับ", {"สวัสดี", "ครับ"}, ""},
        {"Arabic keeps the word at the break", "مرحبا بكم في المتحف", {"مرحبا بكم", "في المتحف"}, ""},
        {"Hebrew", "שלום עולם ברוכים הבאים", {"שלום עולם", "ברוכים הבאים"}, ""},
        {"explicit newlines", "One\nTwo words\n\nFour", {"One", "Two words", "", "Four"}, ""},
        {"a word longer than the box", "WWWWWWWWWW", {"WWWW", "WWWW", "WW"}, "WWWW"},
        {"a long title ends in an ellipsis",
         "A very long category title",
         {"A very long\u2026"},
         "A very long\u2026",
         true,
         1},
        {"lines past the box's height",
         "First line\nSecond line\nThird",
         {"First line", "Second line\u2026"},
         "Second line\u2026",
         true,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float width = 0;
        if (!c.widest.empty()) {
            width = Width(c.widest);
        }
        for (const std::string& line : c.lines) {
            width = c.widest.empty() ? std::max(width, Width(line)) : width;
        }
        const LaidOutText out = Lay(c.text, width + 1, kSize * static_cast<float>(c.boxLines), c.ellipsis);
        EXPECT_EQ(Lines(c.text, out), c.lines);
        for (const PlacedGlyph& glyph : out.glyphs) {
            EXPECT_NE(glyph.glyph, 0U) << "a character without a glyph";
        }
        for (const TextLine& line : out.lines) {
            EXPECT_LE(line.width, width + 1);
        }
    }
}

TEST_F(TextLayoutTest, EveryScriptHasItsGlyphs) {
    for (const char* text : {"カテゴリー 日本の美術", "中国书画", "한국 미술", "مجموعة المتحف",
                             "אוסף המוזיאון", "พิพิธภัณฑ์", "Ünïcödé Σφάλμα Ошибка"}) {
        SCOPED_TRACE(text);
        const LaidOutText out = Lay(text, 1e6F);
        ASSERT_FALSE(out.glyphs.empty());
        for (const PlacedGlyph& glyph : out.glyphs) {
            EXPECT_NE(glyph.glyph, 0U);
        }
    }
}

TEST_F(TextLayoutTest, RightToLeftTextReadsFromTheRightWithLatinInsideInItsOwnOrder) {
    const std::string text = "مرحبا Hello";
    const LaidOutText out = Lay(text, 1000);
    ASSERT_EQ(out.lines.size(), 1U);
    EXPECT_TRUE(out.lines[0].rightToLeft);
    // Right aligned in its box, the Latin word at the left end, its letters left to right.
    EXPECT_NEAR(out.glyphs.front().x, 1000 - out.lines[0].width, 0.5F);
    const LaidOutText latin = Lay("Hello", 1000);
    ASSERT_EQ(latin.glyphs.size(), 5U);
    std::vector<std::uint32_t> firstFive;
    for (std::size_t i = 0; i < 5; ++i) {
        firstFive.push_back(out.glyphs[i].glyph);
    }
    std::vector<std::uint32_t> hello;
    for (const PlacedGlyph& glyph : latin.glyphs) {
        hello.push_back(glyph.glyph);
    }
    EXPECT_EQ(firstFive, hello);
    for (std::size_t i = 1; i < out.glyphs.size(); ++i) {
        EXPECT_GE(out.glyphs[i].x, out.glyphs[i - 1].x - 0.01F);
    }
    // Joined Arabic letters: shaping picks contextual forms, so the word differs from its letters apart.
    const LaidOutText apart = Lay("م ر ح ب ا", 1000);
    const LaidOutText joined = Lay("مرحبا", 1000);
    ASSERT_EQ(joined.glyphs.size(), 5U);
    EXPECT_NE(joined.glyphs[1].glyph, apart.glyphs[2].glyph);
}

TEST_F(TextLayoutTest, CentresLinesAndRasterisesTheirGlyphs) {
    TextBox box;
    box.size = kSize;
    box.width = 400;
    box.align = TextBox::Align::Centre;
    LaidOutText out;
    layout.Lay("Mid", box, out);
    ASSERT_EQ(out.lines.size(), 1U);
    EXPECT_NEAR(out.glyphs.front().x, (400 - out.lines[0].width) / 2, 0.5F);
    GlyphBitmap bitmap;
    ASSERT_TRUE(layout.Rasterise(out.glyphs.front().font, out.glyphs.front().glyph, out.emPixels, bitmap));
    EXPECT_GT(bitmap.width, 0);
    EXPECT_GT(bitmap.height, 0);
    EXPECT_GT(*std::max_element(bitmap.coverage.begin(), bitmap.coverage.end()), 200);
}

}  // namespace
}  // namespace sheetlens
