// The text stack compiled to WebAssembly, run under Node on the fonts the page serves: ICU's filtered
// data breaks lines in each script (Thai by its dictionary), HarfBuzz and FriBiDi lay out right-to-left
// text, and every character finds a glyph in the listed fonts. The font folder is the first argument.
// Exits non-zero on the first wrong result, printing what it saw.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/portable/fonts/folder_font_source.h"
#include "platform/portable/text/text_layout.h"
#include "web_check.h"

namespace sheetlens {
namespace {

constexpr float kSize = 20;

LaidOutText Lay(TextLayout& layout, const std::string& text, float width) {
    TextBox box;
    box.size = kSize;
    box.width = width;
    box.height = 1000;
    LaidOutText out;
    layout.Lay(text, box, out);
    return out;
}

std::string Joined(const std::string& text, const LaidOutText& out) {
    std::string lines;
    for (const TextLine& line : out.lines) {
        lines += (lines.empty() ? "" : " | ") + text.substr(line.begin, line.end - line.begin);
    }
    return lines;
}

bool EveryGlyphFound(const LaidOutText& out) {
    return !out.glyphs.empty() && std::none_of(out.glyphs.begin(), out.glyphs.end(),
                                               [](const PlacedGlyph& g) { return g.glyph == 0; });
}

void BreaksLinesInEachScript(TextLayout& layout) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"Latin words", "The quick brown fox jumps over", {"The quick brown", "fox jumps over"}},
        {"CJK between any two characters", "東京国立博物館の収蔵品", {"東京国立博", "物館の収蔵", "品"}},
        {"Thai between dictionary words", "สวัสดีครับ", {"สวัสดี", "ครับ"}},
        {"Arabic at the space", "مرحبا بكم في المتحف", {"مرحبا بكم", "في المتحف"}},
        {"Hebrew at the space", "שלום עולם ברוכים הבאים", {"שלום עולם", "ברוכים הבאים"}},
    };
    for (const Case& c : cases) {
        float width = 0;
        std::string expected;
        for (const std::string& line : c.lines) {
            width = std::max(width, Lay(layout, line, 1e6F).width);
            expected += (expected.empty() ? "" : " | ") + line;
        }
        const LaidOutText out = Lay(layout, c.text, width + 1);
        const std::string seen = Joined(c.text, out);
        Check(seen == expected, std::string(c.name) + ": " + seen);
        Check(EveryGlyphFound(out), std::string(c.name) + ": every character has a glyph");
    }
}

void DrawsEveryScript(TextLayout& layout) {
    for (const char* text :
         {"カテゴリー 日本の美術", "中国书画", "한국 미술", "मुख्य संग्रह", "Ünïcödé Σφάλμα Ошибка"}) {
        Check(EveryGlyphFound(Lay(layout, text, 1e6F)), std::string(text) + ": every character has a glyph");
    }
    const LaidOutText rtl = Lay(layout, "مرحبا Hello", 1000);
    Check(rtl.lines.size() == 1 && rtl.lines[0].rightToLeft, "Arabic with Latin inside reads right to left");
}

}  // namespace
}  // namespace sheetlens

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: web_text_smoke FONT_FOLDER\n");
        return 2;
    }
    auto fonts = sheetlens::FolderFontSource::Open(argv[1]);
    if (!fonts) {
        std::printf("FAIL %s\n", fonts.error().c_str());
        return 1;
    }
    sheetlens::TextLayout layout{std::move(*fonts)};
    sheetlens::BreaksLinesInEachScript(layout);
    sheetlens::DrawsEveryScript(layout);
    std::printf("%d failed\n", sheetlens::g_failures);
    return sheetlens::g_failures == 0 ? 0 : 1;
}
