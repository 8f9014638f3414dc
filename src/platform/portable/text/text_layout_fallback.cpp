#include "platform/portable/text/text_layout.h"

// The text layout of a build without HarfBuzz, FriBiDi, ICU and FreeType (the web build until its
// libraries have them): it has no fonts, so the renderer draws text with Dear ImGui's own font.

namespace sheetlens {

struct TextLayout::Font {};
struct TextLayout::Scratch {};

TextLayout::TextLayout(std::unique_ptr<FontSource> fonts) : m_source(std::move(fonts)) {}

TextLayout::~TextLayout() = default;

bool TextLayout::HasFonts() {
    return false;
}

void TextLayout::Lay(std::string_view /*text*/, const TextBox& /*box*/, LaidOutText& out) {
    out.Clear();
}

bool TextLayout::Rasterise(std::uint16_t /*font*/, std::uint32_t /*glyph*/, float /*emPixels*/,
                           GlyphBitmap& /*out*/) {
    return false;
}

}  // namespace sheetlens
