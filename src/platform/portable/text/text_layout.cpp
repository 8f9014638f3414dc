/*
 * Turns UTF-8 text into positioned glyphs on lines, and renders single glyphs to coverage bitmaps.
 * Lay() decodes the text and splits it at newlines, LayParagraph() finds directions, scripts,
 * fonts, widths and line ends, and PlaceLine() shapes each chosen line again and appends its
 * glyphs. They pass their data through one shared Scratch, so a TextLayout can work on only one
 * text at a time. Font ids are indexes into m_fonts, to which LoadFont() only appends, so the ids
 * in laid out glyphs can later be given to Rasterise().
 */
#include "platform/portable/text/text_layout.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <unicode/ubrk.h>

#include "platform/text.h"

namespace sheetlens {

namespace {

constexpr char32_t kEllipsis = 0x2026;
constexpr char32_t kReplacement = 0xFFFD;

// Scripts that take their font from the text around them (spaces, digits, punctuation, marks).
bool Neutral(hb_script_t script) {
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

// These characters may run past the box's width without forcing a break, and they are trimmed from
// a line's end. Besides space and tab the set holds the ideographic space and the no-break space.
bool Space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x3000 || c == 0x00A0;
}

std::string ScriptTag(hb_script_t script) {
    const hb_tag_t tag = hb_script_to_iso15924_tag(script);
    // hb_tag_to_string writes exactly four characters and no terminator, so the string must have
    // its full length beforehand.
    std::string text(4, ' ');
    hb_tag_to_string(tag, text.data());
    return text;
}

}  // namespace

// One font file opened twice: by FreeType for glyph lookup and rendering, by HarfBuzz for shaping.
// A null face marks a file that could not be used. The metrics are in font units, with the
// descender negative below the baseline.
struct TextLayout::Font {
    FontFile file;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    float unitsPerEm = 1000;
    float ascender = 800;
    float descender = -200;

    ~Font() {
        if (shaper != nullptr) {
            hb_font_destroy(shaper);
        }
        if (face != nullptr) {
            FT_Done_Face(face);
        }
    }
};

// One text's working memory, kept between texts.
struct TextLayout::Scratch {
    // Null when FreeType did not start; LoadFont() then refuses every file.
    FT_Library library = nullptr;
    // Null when ICU gave no breaker; lines then break only where a character no longer fits.
    UBreakIterator* breaker = nullptr;
    hb_buffer_t* buffer = nullptr;
    // The whole text without its carriage returns; newlines stay in, as paragraph ends.
    std::vector<char32_t> codepoints;
    std::vector<std::size_t> offsets;  // of each codepoint in the text, and the text's end
    // This and the vectors for brackets, levels, scripts, fonts and breaks are indexed from the
    // paragraph's start and refilled for each paragraph.
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
    std::vector<hb_script_t> scripts;
    // Ids into m_fonts, or -1 where no font has the character; the primary font then stands in.
    std::vector<int> fonts;
    // Indexed from the start of the text, unlike its neighbours, so readers add the paragraph's
    // begin.
    std::vector<float> advances;
    std::vector<bool> breakBefore;
    std::vector<UChar> utf16;
    // One entry for each UTF-16 unit and one for the end, to turn ICU's positions back into
    // codepoint indexes.
    std::vector<std::size_t> utf16ToCodepoint;
    // A line's codepoints with the ellipsis appended, and their properties.
    std::vector<char32_t> line;
    std::vector<FriBidiLevel> lineLevels;
    std::vector<hb_script_t> lineScripts;
    std::vector<int> lineFonts;
    // A half-open range of the line's characters that share level, script and font, and so can be
    // shaped in one call.
    struct Run {
        std::size_t begin;
        std::size_t end;
        FriBidiLevel level;
    };
    std::vector<Run> runs;
    // Pixels per em, the same for every font in a text, so that fallback fonts are set at the
    // primary font's em size.
    float emPixels = 0;
    bool rightToLeft = false;
    // PlaceLine() subtracts this from its text indexes to reach the vectors that count from the
    // paragraph.
    std::size_t paragraphBegin = 0;
    float lineTop = 0;           // where the next line starts
    bool full = false;           // a box with an ellipsis has no room for another line
    bool endInEllipsis = false;  // the paragraph's last line ends in "…" whatever follows

    ~Scratch() {
        if (buffer != nullptr) {
            hb_buffer_destroy(buffer);
        }
        if (breaker != nullptr) {
            ubrk_close(breaker);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }
};

// A library that fails to start leaves a null pointer, and the object can still be used: without
// FreeType no font loads and Lay() gives an empty result, without the breaker only the break
// opportunities are lost.
TextLayout::TextLayout(std::unique_ptr<FontSource> fonts)
    : m_source(std::move(fonts)), m_scratch(std::make_unique<Scratch>()) {
    if (FT_Init_FreeType(&m_scratch->library) != 0) {
        m_scratch->library = nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    m_scratch->breaker = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        m_scratch->breaker = nullptr;
    }
    m_scratch->buffer = hb_buffer_create();
}

TextLayout::~TextLayout() {
    m_fonts.clear();  // the faces go before their library
}

// Loads the primary font at the first call and remembers the outcome, a failure included, so the
// source is not asked again for each text. The primary is the first Latin font that loads.
bool TextLayout::HasFonts() {
    if (!m_primaryTried) {
        m_primaryTried = true;
        const std::vector<int>& latin = ScriptFonts(HB_SCRIPT_LATIN);
        m_primary = latin.empty() ? -1 : latin.front();
    }
    return m_primary >= 0;
}

// Returns the font's index in m_fonts, or -1 when it cannot be used. Failed files are stored as
// well, with a null face, so that a later request finds the entry and does not open the file
// again.
int TextLayout::LoadFont(const FontFile& file) {
    for (std::size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i]->file == file) {
            return m_fonts[i]->face != nullptr ? static_cast<int>(i) : -1;
        }
    }
    auto font = std::make_unique<Font>();
    font->file = file;
    // The cap keeps the largest usable id at 0xFFFE, since PlaceLine() narrows ids to 16 bits.
    if (m_scratch->library != nullptr && m_fonts.size() < 0xFFFF &&
        FT_New_Face(m_scratch->library, file.path.c_str(), file.index, &font->face) == 0) {
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.path.c_str());
        if (blob != nullptr) {
            // The HarfBuzz font keeps its own reference to the face, and the face to the blob, so
            // both local references can be dropped at once.
            hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(file.index));
            font->shaper = hb_font_create(face);
            hb_face_destroy(face);
            hb_blob_destroy(blob);
        }
        // Layout divides by the units per em, so a face that reports zero is turned away like one
        // that failed to open.
        if (font->shaper == nullptr || font->face->units_per_EM == 0) {
            FT_Done_Face(font->face);
            font->face = nullptr;
        } else {
            font->unitsPerEm = font->face->units_per_EM;
            font->ascender = font->face->ascender;
            font->descender = font->face->descender;
        }
    } else {
        font->face = nullptr;
    }
    const bool loaded = font->face != nullptr;
    m_fonts.push_back(std::move(font));
    return loaded ? static_cast<int>(m_fonts.size() - 1) : -1;
}

// Asks the source once for each script and caches the usable ids in the source's order of
// preference. An empty list is cached too.
const std::vector<int>& TextLayout::ScriptFonts(std::uint32_t script) {
    auto found = m_scriptFonts.find(script);
    if (found != m_scriptFonts.end()) {
        return found->second;
    }
    std::vector<int> ids;
    for (const FontFile& file : m_source->FontsForScript(ScriptTag(static_cast<hb_script_t>(script)))) {
        const int id = LoadFont(file);
        // A file listed twice gets the same id from LoadFont() and is kept only at its first,
        // preferred place.
        if (id >= 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return m_scriptFonts.emplace(script, std::move(ids)).first->second;
}

// Tries the script's fonts, then the Latin ones, then the source's answer for this one character,
// and returns -1 when none has a glyph. FreeType reports a missing glyph as index 0.
int TextLayout::FontFor(char32_t character, std::uint32_t script) {
    for (int id : ScriptFonts(script)) {
        if (FT_Get_Char_Index(m_fonts[static_cast<std::size_t>(id)]->face, character) != 0) {
            return id;
        }
    }
    if (script != HB_SCRIPT_LATIN) {
        for (int id : ScriptFonts(HB_SCRIPT_LATIN)) {
            if (FT_Get_Char_Index(m_fonts[static_cast<std::size_t>(id)]->face, character) != 0) {
                return id;
            }
        }
    }
    // Only characters that the script lists lack get this far. A remembered -1 spares the source a
    // repeated search for a character no font has.
    auto known = m_characterFonts.find(character);
    if (known != m_characterFonts.end()) {
        return known->second;
    }
    int id = -1;
    if (std::optional<FontFile> file = m_source->FontFor(character)) {
        id = LoadFont(*file);
        // The source's answer is checked against the font itself; a file that loads but lacks the
        // glyph counts as no font.
        if (id >= 0 && FT_Get_Char_Index(m_fonts[static_cast<std::size_t>(id)]->face, character) == 0) {
            id = -1;
        }
    }
    m_characterFonts.emplace(character, id);
    return id;
}

// Starts by clearing `out`, which stays empty when there is no font. With a font, empty text still
// gives one empty line, and a newline at the end gives an empty last line.
void TextLayout::Lay(std::string_view text, const TextBox& box, LaidOutText& out) {
    out.Clear();
    if (!HasFonts()) {
        return;
    }
    Scratch& s = *m_scratch;
    const Font& primary = *m_fonts[static_cast<std::size_t>(m_primary)];
    // A line is as high as the primary font's ascender to descender, as Latin text always looked.
    s.emPixels = box.size * primary.unitsPerEm / std::max(primary.ascender - primary.descender, 1.0F);
    out.emPixels = s.emPixels;

    s.codepoints.clear();
    s.offsets.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = Utf8SequenceLength(text.substr(at));
        // A sequence length of 0 leaves the replacement character in place, and the step below
        // then moves on by one byte, so the loop cannot stall.
        char32_t c = kReplacement;
        if (length == 1) {
            c = static_cast<unsigned char>(text[at]);
        } else if (length > 1) {
            // The shifted mask strips the length bits from the lead byte. For C3 A9 the length is
            // 2 and the mask 0x1F, which leaves 3; six more bits from A9 give 0xE9, "é".
            c = static_cast<unsigned char>(text[at]) & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i) {
                c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
            }
        }
        // Dropping carriage returns makes CR LF end a paragraph just as LF does. The offsets still
        // count the dropped byte, so line ranges match the caller's text.
        if (c != '\r') {
            s.codepoints.push_back(c);
            s.offsets.push_back(at);
        }
        at += std::max<std::size_t>(length, 1);
    }
    // A line may end at the end of the text, and PlaceLine() looks up the offset there too.
    s.offsets.push_back(text.size());

    s.lineTop = 0;
    s.full = false;
    s.endInEllipsis = false;
    // Where the paragraph before began and ended, and what had been laid out before it.
    struct Laid {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t lines = 0;
        std::size_t glyphs = 0;
        float lineTop = 0;
    };
    std::optional<Laid> previous;
    std::size_t begin = 0;
    while (!s.full) {
        std::size_t end = begin;
        while (end < s.codepoints.size() && s.codepoints[end] != '\n') {
            ++end;
        }
        // Taken before the paragraph is laid, so that its lines and glyphs can be removed again if
        // the paragraph after it proves too tall.
        const Laid before{begin, end, out.lines.size(), out.glyphs.size(), s.lineTop};
        LayParagraph(begin, end, end < s.codepoints.size(), box, out);
        // The paragraph before took this one's first line for a line of the text size; when it is
        // taller and does not fit, the paragraph before is the last, ending in "…".
        if (box.ellipsis && previous && out.lines.size() > before.lines &&
            out.lines[before.lines].top + out.lines[before.lines].height > box.height + 0.5F) {
            // PlaceLine() appends to lines and glyphs and moves lineTop on, so all three go back
            // together. This removes both paragraphs, and the earlier one is then laid again with
            // endInEllipsis set.
            out.lines.resize(previous->lines);
            out.glyphs.resize(previous->glyphs);
            s.lineTop = previous->lineTop;
            s.endInEllipsis = true;
            LayParagraph(previous->begin, previous->end, true, box, out);
            break;
        }
        if (end >= s.codepoints.size()) {
            break;
        }
        previous = before;
        begin = end + 1;
    }
    out.height = s.lineTop;
    for (const TextLine& line : out.lines) {
        out.width = std::max(out.width, line.width);
    }
}

// Lays out the codepoints from `begin` up to `end`, without the newline; `moreAfter` tells that
// one follows. Properties are worked out for the whole paragraph first, because direction, shaping
// and break positions depend on neighbouring characters, and lines are cut from them afterwards.
// Sets s.full when it places the last line the box can take.
void TextLayout::LayParagraph(std::size_t begin, std::size_t end, bool moreAfter, const TextBox& box,
                              LaidOutText& out) {
    Scratch& s = *m_scratch;
    const auto at = [](auto& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    s.paragraphBegin = begin;
    const std::size_t count = end - begin;
    const char32_t* text = s.codepoints.data() + begin;

    // Directions.
    s.types.resize(count);
    s.brackets.resize(count);
    s.levels.resize(count);
    // The neutral start value lets FriBidi take the direction from the paragraph's own text and
    // write it back here.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (count > 0) {
        static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
        const auto* chars = reinterpret_cast<const FriBidiChar*>(text);
        fribidi_get_bidi_types(chars, static_cast<FriBidiStrIndex>(count), s.types.data());
        fribidi_get_bracket_types(chars, static_cast<FriBidiStrIndex>(count), s.types.data(),
                                  s.brackets.data());
        // Zero means failure; the paragraph is then laid out as plain left-to-right text.
        if (fribidi_get_par_embedding_levels_ex(s.types.data(), s.brackets.data(),
                                                static_cast<FriBidiStrIndex>(count), &direction,
                                                s.levels.data()) == 0) {
            std::fill(s.levels.begin(), s.levels.end(), FriBidiLevel{0});
            direction = FRIBIDI_PAR_LTR;
        }
    }
    s.rightToLeft = FRIBIDI_IS_RTL(direction);

    // Scripts: neutral characters take the script before them, or after them at the start.
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    s.scripts.resize(count);
    hb_script_t current = HB_SCRIPT_INVALID;
    for (std::size_t i = 0; i < count; ++i) {
        const hb_script_t script = hb_unicode_script(unicode, text[i]);
        if (!Neutral(script)) {
            if (current == HB_SCRIPT_INVALID) {
                std::fill(s.scripts.begin(), s.scripts.begin() + static_cast<std::ptrdiff_t>(i), script);
            }
            current = script;
        }
        s.scripts[i] = current;
    }
    // A paragraph of neutral characters alone, such as "12.50", has no script to borrow and uses
    // Latin.
    for (hb_script_t& script : s.scripts) {
        script = script == HB_SCRIPT_INVALID ? HB_SCRIPT_LATIN : script;
    }
    // Fonts: a neutral character stays in the font of the text before it where that font has it.
    s.fonts.resize(count);
    // Runs split where the font changes, so keeping a combining mark in its letter's font lets the
    // shaper see the two together and position the mark.
    for (std::size_t i = 0; i < count; ++i) {
        const bool neutral = Neutral(hb_unicode_script(unicode, text[i]));
        if (neutral && i > 0 && s.fonts[i - 1] >= 0 &&
            FT_Get_Char_Index(m_fonts[static_cast<std::size_t>(s.fonts[i - 1])]->face, text[i]) != 0) {
            s.fonts[i] = s.fonts[i - 1];
            continue;
        }
        s.fonts[i] = FontFor(text[i], s.scripts[i]);
    }

    // Advances for measuring: each glyph's to the first character of its cluster.
    s.advances.assign(s.codepoints.size(), 0.0F);
    for (std::size_t run = 0; run < count;) {
        std::size_t runEnd = run + 1;
        while (runEnd < count && s.levels[runEnd] == s.levels[run] && s.scripts[runEnd] == s.scripts[run] &&
               s.fonts[runEnd] == s.fonts[run]) {
            ++runEnd;
        }
        // Where no font has the character, the primary shapes it and supplies its glyph for
        // missing characters.
        const int fontId = s.fonts[run] >= 0 ? s.fonts[run] : m_primary;
        const Font& font = *m_fonts[static_cast<std::size_t>(fontId)];
        hb_buffer_t* buffer = s.buffer;
        hb_buffer_clear_contents(buffer);
        // The shaper gets the whole paragraph as context and only the run as its item. Cluster
        // values then count from the paragraph's start, which is why `begin` is added when they
        // index the advances.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(text), static_cast<int>(count),
                            static_cast<unsigned>(run), static_cast<int>(runEnd - run));
        // Odd embedding levels run right to left, even ones left to right.
        hb_buffer_set_direction(buffer, (s.levels[run] & 1) != 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, s.scripts[run]);
        // Direction and script are already set, so this only fills in the language.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font.shaper, buffer, nullptr, 0);
        unsigned glyphCount = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);
        // No scale is set on the HarfBuzz fonts, so positions come in font units: at 20 pixels per
        // em and 1000 units, an advance of 500 becomes 10 pixels.
        const float scale = s.emPixels / font.unitsPerEm;
        for (unsigned g = 0; g < glyphCount; ++g) {
            // Several glyphs can belong to one cluster, hence the sum. When "ffi" becomes one
            // ligature, the first "f" carries the whole width and the other two letters stay at 0.
            s.advances[begin + infos[g].cluster] += static_cast<float>(positions[g].x_advance) * scale;
        }
        run = runEnd;
    }

    // Where lines may break: before the characters ICU's line breaker names.
    s.breakBefore.assign(count + 1, false);
    s.utf16.clear();
    s.utf16ToCodepoint.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t c = text[i];
        // ICU reads UTF-16, so characters above U+FFFF become two units that both map to the same
        // index. U+1F600 leaves 0xF600 after the subtraction and is split into D83D and DE00.
        if (c >= 0x10000) {
            s.utf16.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
            s.utf16ToCodepoint.push_back(i);
            s.utf16.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            s.utf16.push_back(static_cast<UChar>(c));
        }
        s.utf16ToCodepoint.push_back(i);
    }
    s.utf16ToCodepoint.push_back(count);
    if (s.breaker != nullptr && count > 0) {
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setText(s.breaker, s.utf16.data(), static_cast<std::int32_t>(s.utf16.size()), &status);
        if (U_SUCCESS(status)) {
            for (std::int32_t b = ubrk_first(s.breaker); b != UBRK_DONE; b = ubrk_next(s.breaker)) {
                s.breakBefore[s.utf16ToCodepoint[static_cast<std::size_t>(b)]] = true;
            }
        }
    }

    const float ellipsisWidth = [&] {
        const Font& font = *m_fonts[static_cast<std::size_t>(m_primary)];
        hb_position_t advance =
            hb_font_get_glyph_h_advance(font.shaper, FT_Get_Char_Index(font.face, kEllipsis));
        return static_cast<float>(advance) * s.emPixels / font.unitsPerEm;
    }();
    // Moves the end back over trailing spaces but not past `from`, so a stretch of spaces alone
    // becomes empty.
    const auto trimmed = [&](std::size_t from, std::size_t to) {
        while (to > from && Space(text[to - 1])) {
            --to;
        }
        return to;
    };

    // A line's height: the tallest ascender over the lowest descender of the fonts on it, the primary's
    // (the text size) at least, so that marks above and below letters stay clear of the next line.
    const auto heightOf = [&](std::size_t from, std::size_t to) {
        return LineExtent(at(s.fonts, from), at(s.fonts, to), -1).height;
    };
    // An empty range of fonts leaves just the primary's height.
    const float primaryHeight = LineExtent(s.fonts.end(), s.fonts.end(), -1).height;
    // In a box with an ellipsis, the line is the last when the one after it would not fit below it; the
    // first line of a next paragraph counts as the primary font's height.
    const auto noRoomAfter = [&](float lineHeight, float nextHeight) {
        // Half a pixel of overflow is allowed. With lineTop 20 and two heights of 20, a box of 60
        // has room for another line, and a box of 40 makes this line the last.
        return s.lineTop + lineHeight + nextHeight > box.height + 0.5F;
    };

    // An empty paragraph has no fonts or breaks to examine but still takes up a line of the
    // primary's height, and it can be the one that carries the "…".
    if (count == 0) {
        const bool last =
            s.endInEllipsis || (moreAfter && box.ellipsis && noRoomAfter(primaryHeight, primaryHeight));
        PlaceLine(begin, begin, last, s.rightToLeft, box, out);
        s.full = s.full || last;
        return;
    }
    const float width = std::max(box.width, 1.0F);
    // Where the line from `lineStart` ends: at the last break that fits, before `withMarks` moves the
    // end past the marks that follow it.
    const auto lineEndFrom = [&](std::size_t lineStart) {
        // Spaces add to the sum but cannot overflow the line. With a width of 50 and 10 pixels a
        // character, "hello world" overflows at "w", where the sum is 70; the last break is just
        // before it, so the line ends at 6 and the space is trimmed when placed.
        std::size_t lineEnd = count;
        float sum = 0;
        std::size_t lastBreak = 0;
        for (std::size_t i = lineStart; i < count; ++i) {
            if (i > lineStart && s.breakBefore[i]) {
                lastBreak = i;
            }
            sum += s.advances[begin + i];
            if (sum > width && !Space(text[i])) {
                // Without a break on the line, a long word is cut before the character that
                // overflows: at 10 pixels each in a width of 50, after five. A line takes at least
                // one character, however narrow the box, or the loop over lines would not advance.
                lineEnd = lastBreak > lineStart ? lastBreak : std::max(i, lineStart + 1);
                break;
            }
        }
        return lineEnd;
    };
    const auto withMarks = [&](std::size_t lineEnd) {
        // Marks that follow a character break stay with their letter.
        while (lineEnd < count && !s.breakBefore[lineEnd] && s.advances[begin + lineEnd] == 0) {
            ++lineEnd;
        }
        return lineEnd;
    };
    std::size_t lineStart = 0;
    // The end of the line from lineStart when the line before looked ahead to it.
    std::optional<std::size_t> knownEnd;
    // Each pass places one line. In a box with an ellipsis it first measures the line after it,
    // since a fallback font there can make that line taller than the primary's height.
    while (lineStart < count) {
        const std::size_t lineEnd = knownEnd.value_or(lineEndFrom(lineStart));
        const std::size_t nextStart = withMarks(lineEnd);
        knownEnd.reset();
        bool lastLine = s.endInEllipsis && nextStart >= count;
        // A line needs the "…" only when text follows it, in this paragraph or the next; the very
        // end of the text is placed without this test.
        if (!lastLine && box.ellipsis && (lineEnd < count || moreAfter)) {
            float nextHeight = primaryHeight;
            if (nextStart < count) {
                knownEnd = lineEndFrom(nextStart);
                nextHeight = heightOf(nextStart, withMarks(*knownEnd));
            }
            lastLine = noRoomAfter(heightOf(lineStart, nextStart), nextHeight);
        }
        if (lastLine) {
            // As much as fits before the "…", whole characters.
            std::size_t cut = lineStart;
            float used = 0;
            // Runs on past the line's normal end, so the "…" may cut into a word that would have
            // wrapped. With a width of 50 and 10 pixels for each character and the "…", four
            // characters fit before it. If none fits, the line is the "…" alone.
            while (cut < count && used + s.advances[begin + cut] + ellipsisWidth <= width) {
                used += s.advances[begin + cut];
                ++cut;
            }
            while (cut < count && s.advances[begin + cut] == 0 && cut > lineStart) {
                ++cut;  // marks stay with their letter
            }
            PlaceLine(begin + lineStart, begin + trimmed(lineStart, cut), true, s.rightToLeft, box, out);
            // Tells Lay() to stop, so later paragraphs are not laid.
            s.full = true;
            return;
        }
        // The placed range leaves out trailing spaces, but the next line starts after them, so
        // spaces at a wrap appear on neither line.
        PlaceLine(begin + lineStart, begin + trimmed(lineStart, nextStart), false, s.rightToLeft, box, out);
        lineStart = nextStart;
    }
}

// Combines ascent and descent separately over the fonts in the range, starting from the primary. A
// primary of 16 above and 4 below with a fallback of 14 and 8 gives 16 + 8 = 24, more than either
// font needs alone. An id of -1 in the range counts as the primary, while an `extraFont` of -1
// adds nothing.
TextLayout::Extent TextLayout::LineExtent(std::vector<int>::const_iterator fontsBegin,
                                          std::vector<int>::const_iterator fontsEnd, int extraFont) const {
    const auto extentOf = [this](int id) {
        const Font& font = *m_fonts[static_cast<std::size_t>(id >= 0 ? id : m_primary)];
        const float scale = m_scratch->emPixels / font.unitsPerEm;
        return Extent{font.ascender * scale, -font.descender * scale, 0};
    };
    Extent extent = extentOf(m_primary);
    int last = m_primary;
    const auto add = [&](int id) {
        id = id >= 0 ? id : m_primary;
        // Neighbouring characters mostly share a font, so a repeat of the last id is skipped; the
        // maxima would not change.
        if (id == last) {
            return;
        }
        last = id;
        const Extent font = extentOf(id);
        extent.ascent = std::max(extent.ascent, font.ascent);
        extent.descent = std::max(extent.descent, font.descent);
    };
    for (auto it = fontsBegin; it != fontsEnd; ++it) {
        add(*it);
    }
    if (extraFont >= 0) {
        add(extraFont);
    }
    extent.height = extent.ascent + extent.descent;
    return extent;
}

// Appends one line at s.lineTop and moves lineTop below it. `begin` and `end` index the whole text
// and must lie in the paragraph LayParagraph() last prepared. The line is shaped afresh because
// its edges and the "…" change what the shaper sees, so its width is taken from this result and
// not from the measured advances.
void TextLayout::PlaceLine(std::size_t begin, std::size_t end, bool ellipsis, bool rightToLeft,
                           const TextBox& box, LaidOutText& out) {
    Scratch& s = *m_scratch;
    const std::size_t from = begin - s.paragraphBegin;
    const std::size_t to = end - s.paragraphBegin;
    TextLine line;
    // Byte offsets into the caller's text; they cover neither the trimmed spaces nor the added
    // "…".
    line.begin = s.offsets[begin];
    line.end = s.offsets[end];
    line.ellipsis = ellipsis;
    line.rightToLeft = rightToLeft;
    line.glyphBegin = out.glyphs.size();

    // The line's characters with their properties, the "…" in the paragraph's direction after them.
    const auto at = [](auto& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    s.line.assign(at(s.codepoints, begin), at(s.codepoints, end));
    s.lineLevels.assign(at(s.levels, from), at(s.levels, to));
    s.lineScripts.assign(at(s.scripts, from), at(s.scripts, to));
    s.lineFonts.assign(at(s.fonts, from), at(s.fonts, to));
    if (ellipsis) {
        s.line.push_back(kEllipsis);
        // The paragraph's own level puts the "…" at the reading end: on the right in left-to-right
        // text, on the left in right-to-left text.
        s.lineLevels.push_back(rightToLeft ? 1 : 0);
        s.lineScripts.push_back(HB_SCRIPT_COMMON);
        s.lineFonts.push_back(FontFor(kEllipsis, HB_SCRIPT_LATIN));
    }
    const std::size_t count = s.line.size();

    // Runs of one direction, script and font, then put in visual order (rule L2 of the bidirectional
    // algorithm: from the highest level down to the lowest odd one, every stretch at that level or
    // above is reversed).
    s.runs.clear();
    FriBidiLevel highest = 0;
    // Starts above any level a character can have, so a line without right-to-left runs skips the
    // reordering loop.
    FriBidiLevel lowestOdd = FRIBIDI_BIDI_MAX_EXPLICIT_LEVEL + 2;
    for (std::size_t i = 0; i < count;) {
        std::size_t j = i + 1;
        while (j < count && s.lineLevels[j] == s.lineLevels[i] && s.lineScripts[j] == s.lineScripts[i] &&
               s.lineFonts[j] == s.lineFonts[i]) {
            ++j;
        }
        const FriBidiLevel level = s.lineLevels[i];
        s.runs.push_back({i, j, level});
        highest = std::max(highest, level);
        if ((level & 1) != 0) {
            lowestOdd = std::min(lowestOdd, level);
        }
        i = j;
    }
    // For runs A, B, C, D at levels 0, 1, 2, 1, level 2 reverses C alone and level 1 reverses B to
    // D, which gives A, D, C, B.
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (std::size_t k = 0; k < s.runs.size();) {
            if (s.runs[k].level < level) {
                ++k;
                continue;
            }
            std::size_t m = k;
            while (m < s.runs.size() && s.runs[m].level >= level) {
                ++m;
            }
            // Only the order of the runs changes. HarfBuzz already returns a right-to-left run's
            // glyphs from left to right.
            std::reverse(at(s.runs, k), at(s.runs, m));
            k = m;
        }
    }

    const Extent extent = LineExtent(s.lineFonts.begin(), s.lineFonts.end(), -1);
    line.top = s.lineTop;
    line.height = extent.height;
    // All runs share this baseline, placed by the tallest ascent so that no font on the line rises
    // above its top.
    const float baseline = s.lineTop + extent.ascent;
    s.lineTop += extent.height;
    float x = 0;
    for (const Scratch::Run& run : s.runs) {
        const int fontId = s.lineFonts[run.begin] >= 0 ? s.lineFonts[run.begin] : m_primary;
        const Font& font = *m_fonts[static_cast<std::size_t>(fontId)];
        hb_buffer_t* buffer = s.buffer;
        hb_buffer_clear_contents(buffer);
        // The context here is the line and not the paragraph, so a letter at the line's edge is
        // not shaped as if joined to one on the next line.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(s.line.data()),
                            static_cast<int>(count), static_cast<unsigned>(run.begin),
                            static_cast<int>(run.end - run.begin));
        hb_buffer_set_direction(buffer, (run.level & 1) != 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, s.lineScripts[run.begin]);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font.shaper, buffer, nullptr, 0);
        unsigned glyphCount = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);
        const float scale = s.emPixels / font.unitsPerEm;
        for (unsigned g = 0; g < glyphCount; ++g) {
            PlacedGlyph glyph;
            glyph.font = static_cast<std::uint16_t>(fontId);
            // After shaping, HarfBuzz's codepoint field holds the glyph's index in the font.
            glyph.glyph = infos[g].codepoint;
            glyph.x = x + static_cast<float>(positions[g].x_offset) * scale;
            // HarfBuzz offsets grow upwards while y grows downwards here, hence the subtraction.
            glyph.y = baseline - static_cast<float>(positions[g].y_offset) * scale;
            out.glyphs.push_back(glyph);
            x += static_cast<float>(positions[g].x_advance) * scale;
        }
    }
    line.width = x;
    // Negative when a line is wider than the box; the shifts below are held at zero or more, so
    // such a line starts at the left edge.
    const float room = std::max(box.width, 1.0F) - x;
    float shift = 0;
    // Centring applies to both directions; otherwise right-to-left lines go to the right edge. A
    // line of 60 in a box of 100 moves by 20 when centred and by 40 when right-to-left.
    if (box.align == TextBox::Align::Centre) {
        shift = std::max(0.0F, room * 0.5F);
    } else if (rightToLeft) {
        shift = std::max(0.0F, room);
    }
    for (std::size_t g = line.glyphBegin; g < out.glyphs.size(); ++g) {
        out.glyphs[g].x += shift;
    }
    out.lines.push_back(line);
}

// Renders one glyph at the given size into rows of one coverage byte per pixel. `font` is an id
// from a PlacedGlyph. On failure it returns false before `out` is changed; a glyph without ink,
// such as a space, succeeds with an empty bitmap.
bool TextLayout::Rasterise(std::uint16_t font, std::uint32_t glyph, float emPixels, GlyphBitmap& out) {
    if (font >= m_fonts.size() || m_fonts[font]->face == nullptr) {
        return false;
    }
    FT_Face face = m_fonts[font]->face;
    // FreeType takes sizes in 64ths of a point, and at 72 dpi a point is a pixel: 16.5 becomes
    // 1056. The size is a state of the face, so it is set before each load.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(emPixels * 64)), 72, 72) != 0 ||
        FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        return false;
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int row = 0; row < out.height; ++row) {
        // FreeType's rows may be padded, with the pitch larger than the width, so each row is
        // copied by itself into the packed output.
        const unsigned char* from = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        std::copy(from, from + out.width,
                  out.coverage.begin() + static_cast<std::ptrdiff_t>(row) * out.width);
    }
    return true;
}

}  // namespace sheetlens
