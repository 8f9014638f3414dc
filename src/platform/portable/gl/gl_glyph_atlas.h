#pragma once

// The renderer's glyph atlas: each glyph of the text layout rasterised once per font, glyph and size
// into one texture (white, its coverage in alpha), in rows. When the texture is full it starts over at
// the next frame; the glyphs that found no room are left out of the frame that filled it.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/portable/text/text_layout.h"

namespace sheetlens {

class GlGlyphAtlas {
  public:
    struct Slot {
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        int width = 0;  // 0: a glyph with nothing to draw (a space), or no room
        int height = 0;
        int left = 0;
        int top = 0;
    };
    static constexpr int kSize = 1024;

    GlGlyphAtlas() = default;
    ~GlGlyphAtlas();
    GlGlyphAtlas(const GlGlyphAtlas&) = delete;
    GlGlyphAtlas& operator=(const GlGlyphAtlas&) = delete;

    // Before a frame's glyphs: starts over when the last frame filled the texture.
    void BeginFrame();
    // The glyph's place, rasterised through `layout` and uploaded the first time it is asked for.
    const Slot& Find(TextLayout& layout, std::uint16_t font, std::uint32_t glyph, float emPixels);
    unsigned Texture() const { return m_texture; }
    void Release();

  private:
    unsigned m_texture = 0;
    std::unordered_map<std::uint64_t, Slot> m_slots;
    int m_x = 0;
    int m_y = 0;
    int m_rowHeight = 0;
    bool m_full = false;
    GlyphBitmap m_bitmap;
    std::vector<std::uint8_t> m_rgba;
    Slot m_none;
};

}  // namespace sheetlens
