/*
 * Packs rasterised glyphs into a single GL texture and remembers where each one lies. A frame
 * calls BeginFrame first, which creates the texture or restarts a full one, and then Find for its
 * glyphs. Find returns a known slot or rasterises, places and uploads the glyph, filling rows from
 * left to right. These calls and Release need the GL context current.
 */
#include "platform/portable/gl/gl_glyph_atlas.h"

#include <algorithm>
#include <cmath>

#include "platform/portable/gl/gl_api.h"

namespace sheetlens {

namespace {

constexpr int kPadding = 1;  // between glyphs, so that filtering never reads a neighbour

}  // namespace

// Deletes no texture: that takes a current context, so it is left to Release.
GlGlyphAtlas::~GlGlyphAtlas() = default;

void GlGlyphAtlas::Release() {
    if (m_texture != 0) {
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
    }
}

void GlGlyphAtlas::BeginFrame() {
    if (m_texture == 0) {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        // Zeroes make the unused area transparent. The 4 MiB buffer is freed after the upload,
        // since later uploads need only one glyph's worth.
        m_rgba.assign(static_cast<std::size_t>(kSize) * kSize * 4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_rgba.data());
        m_rgba.clear();
        m_rgba.shrink_to_fit();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Restarting waits for a new frame because slots already returned in the last one still point
    // at their pixels. Clearing the map ends the references Find gave out.
    if (m_full) {
        m_slots.clear();
        m_x = m_y = m_rowHeight = 0;
        m_full = false;
    }
}

const GlGlyphAtlas::Slot& GlGlyphAtlas::Find(TextLayout& layout, std::uint16_t font, std::uint32_t glyph,
                                             float emPixels) {
    // Sizes in quarter pixels: close sizes share a glyph.
    const auto quarters = static_cast<std::uint64_t>(std::clamp(std::lround(emPixels * 4), 1L, 0xFFFFL));
    // Font in the top 16 bits, size in the next 16 and glyph in the low 32, so no two combinations
    // share a key.
    const std::uint64_t key = (static_cast<std::uint64_t>(font) << 48) | (quarters << 32) | glyph;
    if (auto found = m_slots.find(key); found != m_slots.end()) {
        return found->second;
    }
    if (m_full) {
        return m_none;
    }
    Slot slot;
    if (layout.Rasterise(font, glyph, static_cast<float>(quarters) / 4, m_bitmap) && m_bitmap.width > 0 &&
        m_bitmap.height > 0 && m_bitmap.width + kPadding <= kSize && m_bitmap.height + kPadding <= kSize) {
        // At x 1000, a glyph 30 wide needs 1031 with its padding, more than 1024, so it opens a
        // new row below the tallest glyph of this one.
        if (m_x + m_bitmap.width + kPadding > kSize) {
            m_x = 0;
            m_y += m_rowHeight;
            m_rowHeight = 0;
        }
        if (m_y + m_bitmap.height + kPadding > kSize) {
            m_full = true;
            // Not stored under the key, so the glyph is tried again once the atlas has restarted.
            return m_none;
        }
        m_rgba.resize(static_cast<std::size_t>(m_bitmap.width) * static_cast<std::size_t>(m_bitmap.height) *
                      4);
        for (std::size_t i = 0; i < m_bitmap.coverage.size(); ++i) {
            m_rgba[i * 4] = m_rgba[i * 4 + 1] = m_rgba[i * 4 + 2] = 255;
            m_rgba[i * 4 + 3] = m_bitmap.coverage[i];
        }
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, m_x, m_y, m_bitmap.width, m_bitmap.height, GL_RGBA,
                        GL_UNSIGNED_BYTE, m_rgba.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        constexpr float kTexel = 1.0F / kSize;
        slot.u0 = static_cast<float>(m_x) * kTexel;
        slot.v0 = static_cast<float>(m_y) * kTexel;
        slot.u1 = static_cast<float>(m_x + m_bitmap.width) * kTexel;
        slot.v1 = static_cast<float>(m_y + m_bitmap.height) * kTexel;
        slot.width = m_bitmap.width;
        slot.height = m_bitmap.height;
        slot.left = m_bitmap.left;
        slot.top = m_bitmap.top;
        m_x += m_bitmap.width + kPadding;
        m_rowHeight = std::max(m_rowHeight, m_bitmap.height + kPadding);
    }
    // Glyphs that are empty, too large or failed to rasterise are stored too, with width 0, so
    // they are not rasterised at each request. References into the map survive later insertions.
    return m_slots.emplace(key, slot).first->second;
}

}  // namespace sheetlens
