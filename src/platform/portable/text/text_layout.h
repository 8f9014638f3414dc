#pragma once

// Text laid out in a box: shaped with HarfBuzz, in the order the Unicode bidirectional algorithm gives
// (FriBiDi), broken into lines where ICU's line breaker allows (between words, between CJK characters,
// between Thai words by its dictionary), in the fonts a FontSource offers for each script with a
// fallback for single characters. The result is glyph ids of loaded fonts at pixel positions, which a
// renderer rasterises through Rasterise and draws. Main loop only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/portable/text/font_source.h"

namespace sheetlens {

struct TextBox {
    float size = 16;  // pixel height of a line of the primary (Latin) font
    float width = 0;  // lines break at this width
    float height = 0;
    enum class Align : std::uint8_t {
        Start,
        Centre
    } align = Align::Start;  // start: left, or right when
                             // the paragraph reads right to left
    // Lines past the box's height are left out and the last that fits ends in "…"; otherwise every line
    // is laid out, however far it reaches.
    bool ellipsis = false;
};

struct PlacedGlyph {
    std::uint16_t font = 0;  // TextLayout's id of the font
    std::uint32_t glyph = 0;
    float x = 0;  // the glyph's origin on the baseline, in pixels from the box's top-left corner
    float y = 0;
};

struct TextLine {
    std::size_t begin = 0;  // the bytes of the text on this line, in reading order, trailing spaces left out
    std::size_t end = 0;
    float width = 0;
    bool ellipsis = false;  // the line ends in "…" in place of the text that did not fit
    bool rightToLeft = false;
    std::size_t glyphBegin = 0;  // the line's first glyph in LaidOutText::glyphs
    // From the box's top, in pixels: the line's height is the tallest ascender over the lowest descender
    // of the fonts on it, and at least the box's text size.
    float top = 0;
    float height = 0;
};

struct LaidOutText {
    std::vector<PlacedGlyph> glyphs;
    std::vector<TextLine> lines;
    float width = 0;     // of the widest line
    float height = 0;    // of the lines
    float emPixels = 0;  // the size the glyphs are drawn at

    void Clear() {
        glyphs.clear();
        lines.clear();
        width = height = emPixels = 0;
    }
};

// A glyph's coverage, one byte a pixel, rows top to bottom; `left`, `top`: the bitmap's top-left corner
// from the glyph's origin (y up).
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    std::vector<std::uint8_t> coverage;
};

class TextLayout {
  public:
    explicit TextLayout(std::unique_ptr<FontSource> fonts);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // Whether a font for Latin text could be loaded; without one nothing is laid out.
    bool HasFonts();
    // Lays `text` (UTF-8; a byte that breaks it stands for U+FFFD) out in `box` into `out`, whose memory
    // is reused.
    void Lay(std::string_view text, const TextBox& box, LaidOutText& out);
    // Renders glyph `glyph` of font `font` at `emPixels`; false when it cannot be.
    bool Rasterise(std::uint16_t font, std::uint32_t glyph, float emPixels, GlyphBitmap& out);

  private:
    struct Font;
    struct Scratch;
    // How far a line reaches above and below its baseline, in pixels.
    struct Extent {
        float ascent = 0;
        float descent = 0;
        float height = 0;
    };
    // The extent of a line in the fonts `fontsBegin` to `fontsEnd` (-1: the primary font) and
    // `extraFont` (none when negative), never less than the primary font's.
    Extent LineExtent(std::vector<int>::const_iterator fontsBegin, std::vector<int>::const_iterator fontsEnd,
                      int extraFont) const;
    int LoadFont(const FontFile& file);
    int FontFor(char32_t character, std::uint32_t script);
    const std::vector<int>& ScriptFonts(std::uint32_t script);
    void LayParagraph(std::size_t begin, std::size_t end, bool moreAfter, const TextBox& box,
                      LaidOutText& out);
    void PlaceLine(std::size_t begin, std::size_t end, bool ellipsis, bool rightToLeft, const TextBox& box,
                   LaidOutText& out);

    std::unique_ptr<FontSource> m_source;
    std::vector<std::unique_ptr<Font>> m_fonts;
    std::unordered_map<std::uint32_t, std::vector<int>> m_scriptFonts;
    std::unordered_map<char32_t, int> m_characterFonts;
    bool m_primaryTried = false;
    int m_primary = -1;
    std::unique_ptr<Scratch> m_scratch;
};

}  // namespace sheetlens
