// The text layout on the system's fonts (DejaVu Sans and Noto): where lines break in each script, the
// "…" of a box too small, the order of right-to-left text, and every character with a glyph.

#include <algorithm>
#include <string>
#include <utility>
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

// Each line is as high as the fonts on it reach above and below (Latin keeps the text size), so the
// marks of Thai, Arabic and Devanagari never touch the line below; a box with an ellipsis holds only the
// lines that fit at their own heights.
TEST_F(TextLayoutTest, LinesLeaveRoomForTheMarksOfTheirFonts) {
    struct Case {
        const char* name;
        std::string line;
        bool taller;  // than a Latin line
    };
    const std::vector<Case> cases = {
        {"Latin", "Hxgÿ", false},
        {"Thai", "พิพิธภัณฑ์ศิลปะแห่งชาติ", true},
        {"Arabic", "مجموعة من التحف الإسلامية", true},
        {"Devanagari", "संग्रहालय की कृतियाँ", true},
        {"Japanese", "日本の美術と工芸", true},
        {"Latin with Arabic in it", "Open the مجموعة", true},
    };
    // The pixel rows a line's glyphs cover.
    const auto ink = [this](const LaidOutText& out, std::size_t line) {
        float top = 1e9F;
        float bottom = -1e9F;
        const std::size_t end =
            line + 1 < out.lines.size() ? out.lines[line + 1].glyphBegin : out.glyphs.size();
        for (std::size_t g = out.lines[line].glyphBegin; g < end; ++g) {
            GlyphBitmap bitmap;
            if (layout.Rasterise(out.glyphs[g].font, out.glyphs[g].glyph, out.emPixels, bitmap) &&
                bitmap.height > 0) {
                top = std::min(top, out.glyphs[g].y - static_cast<float>(bitmap.top));
                bottom = std::max(bottom, out.glyphs[g].y - static_cast<float>(bitmap.top - bitmap.height));
            }
        }
        return std::pair{top, bottom};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaidOutText out = Lay(c.line + "\n" + c.line + "\n" + c.line, 1e6F);
        ASSERT_EQ(out.lines.size(), 3U);
        const TextLine& first = out.lines[0];
        if (c.taller) {
            EXPECT_GT(first.height, kSize + 1);
        } else {
            EXPECT_FLOAT_EQ(first.height, kSize);
        }
        for (std::size_t i = 1; i < out.lines.size(); ++i) {
            EXPECT_FLOAT_EQ(out.lines[i].top, out.lines[i - 1].top + out.lines[i - 1].height);
            EXPECT_LE(ink(out, i - 1).second, ink(out, i).first)
                << "line " << i - 1 << " reaches into the next";
        }
        EXPECT_FLOAT_EQ(out.height, 3 * first.height);

        // In a box two text sizes high, a line taller than one leaves no room for a second.
        const LaidOutText boxed = Lay(c.line + "\n" + c.line, 1e6F, 2 * kSize, true);
        ASSERT_FALSE(boxed.lines.empty());
        EXPECT_EQ(boxed.lines.size(), c.taller ? 1U : 2U);
        EXPECT_EQ(boxed.lines.back().ellipsis, c.taller);
        if (boxed.lines.size() > 1) {
            EXPECT_LE(boxed.height, 2 * kSize + 0.5F);
        }
        // After a Latin paragraph, a taller first line that does not fit leaves the Latin line the last,
        // ending in "…" since more follows.
        const LaidOutText after = Lay("Latin words\n" + c.line, 1e6F, 2 * kSize, true);
        ASSERT_EQ(after.lines.size(), c.taller ? 1U : 2U);
        EXPECT_EQ(after.lines.front().ellipsis, c.taller);
        EXPECT_LE(after.height, 2 * kSize + 0.5F);
    }
}

// Every line of a right-to-left paragraph ends at the box's right edge (its last in reading order too),
// and every line of a left-to-right one starts at the left, whatever it holds.
TEST_F(TextLayoutTest, AlignsEachLineOfAParagraphToTheEdgeItsDirectionStartsAt) {
    struct Case {
        const char* name;
        std::string text;
        bool rightToLeft;
    };
    const std::vector<Case> cases = {
        {"Arabic", "مجموعة من التحف الإسلامية في المتحف الوطني", true},
        {"Hebrew", "אוסף המוזיאון הלאומי של ירושלים", true},
        {"Arabic with Latin inside", "مجموعة من التحف Islamic art في المتحف", true},
        {"Latin with Arabic inside", "Open the مجموعة المتحف collection at gate 3", false},
    };
    for (const Case& c : cases) {
        for (const float width : {90.0F, 140.0F, 200.0F}) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(width));
            const LaidOutText out = Lay(c.text, width);
            ASSERT_GE(out.lines.size(), 2U);
            for (std::size_t i = 0; i < out.lines.size(); ++i) {
                const TextLine& line = out.lines[i];
                EXPECT_EQ(line.rightToLeft, c.rightToLeft);
                const std::size_t end =
                    i + 1 < out.lines.size() ? out.lines[i + 1].glyphBegin : out.glyphs.size();
                float left = 1e9F;
                for (std::size_t g = line.glyphBegin; g < end; ++g) {
                    left = std::min(left, out.glyphs[g].x);
                }
                EXPECT_NEAR(left, c.rightToLeft ? width - line.width : 0.0F, 0.5F) << "line " << i;
            }
        }
    }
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
