/*
 * Finds font files through fontconfig, either a list for a script or a single file for one
 * character. Both searches build a pattern, let fontconfig complete it and ask for the best match,
 * then check that the match really is what was wanted, because fontconfig answers with its nearest
 * font rather than with nothing. The configuration loaded at construction serves each search and
 * is released with the object. If it could not be loaded, searches find nothing, and only the
 * primary font file can still be returned.
 */
#include "platform/desktop/fonts/fontconfig_font_source.h"

#include <array>
#include <fstream>
#include <utility>

#include <fontconfig/fontconfig.h>

namespace sheetlens {

namespace {

// The Noto family for each script whose letters DejaVu Sans lacks or draws in a style of its own.
struct ScriptFamily {
    std::string_view script;
    const char* family;
};
// Scripts are four-letter codes, compared exactly. Several of them may share a family: Hani, Hira
// and Kana lead to the same one.
constexpr std::array<ScriptFamily, 9> kScriptFamilies{{
    {"Arab", "Noto Sans Arabic"},
    {"Hebr", "Noto Sans Hebrew"},
    {"Thai", "Noto Sans Thai"},
    {"Hani", "Noto Sans CJK JP"},
    {"Hira", "Noto Sans CJK JP"},
    {"Kana", "Noto Sans CJK JP"},
    {"Hang", "Noto Sans CJK KR"},
    {"Bopo", "Noto Sans CJK TC"},
    {"Deva", "Noto Sans Devanagari"},
}};

// Zyyy is the code for characters common to many scripts, such as digits and punctuation, so these
// are drawn with the Latin fonts.
bool LatinLike(std::string_view script) {
    return script == "Latn" || script == "Grek" || script == "Cyrl" || script == "Zyyy";
}

// The string fontconfig hands out belongs to `font`, so this must run before the pattern is
// destroyed. A font without a file gives nothing; one without an index keeps 0, the first face in
// the file.
std::optional<FontFile> FileOf(FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return std::nullopt;
    }
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return FontFile{reinterpret_cast<const char*>(file), index};
}

}  // namespace

FontconfigFontSource::FontconfigFontSource(std::string primaryPath)
    : m_primaryPath(std::move(primaryPath)), m_config(FcInitLoadConfigAndFonts()) {}

FontconfigFontSource::~FontconfigFontSource() {
    if (m_config != nullptr) {
        FcConfigDestroy(static_cast<FcConfig*>(m_config));
    }
}

std::optional<FontFile> FontconfigFontSource::Family(const char* family) {
    if (m_config == nullptr) {
        return std::nullopt;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    // Substitution applies the user's configuration rules and the defaults then fill in what is
    // still unset; FcFontMatch expects both to have run.
    FcConfigSubstitute(static_cast<FcConfig*>(m_config), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(static_cast<FcConfig*>(m_config), pattern, &result);
    std::optional<FontFile> file;
    FcChar8* matched = nullptr;
    // Another family in its place would take the script from the fallback's better choice.
    if (font != nullptr && FcPatternGetString(font, FC_FAMILY, 0, &matched) == FcResultMatch &&
        FcStrCmpIgnoreCase(matched, reinterpret_cast<const FcChar8*>(family)) == 0) {
        file = FileOf(font);
    }
    if (font != nullptr) {
        FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    return file;
}

// The order is the order of preference. "Thai" with its Noto family installed gives that one file;
// without it, the list falls back to the primary font and Noto Sans, as for "Latn". The list is
// empty when none of these is found.
std::vector<FontFile> FontconfigFontSource::FontsForScript(std::string_view script) {
    std::vector<FontFile> files;
    for (const ScriptFamily& entry : kScriptFamilies) {
        if (entry.script == script) {
            if (std::optional<FontFile> file = Family(entry.family)) {
                files.push_back(std::move(*file));
            }
        }
    }
    if (LatinLike(script) || files.empty()) {
        // Opening the file tests that it can be read now; a missing or unreadable one leads to
        // DejaVu Sans instead.
        if (!m_primaryPath.empty() && std::ifstream(m_primaryPath).good()) {
            files.push_back({m_primaryPath, 0});
        } else if (std::optional<FontFile> file = Family("DejaVu Sans")) {
            files.push_back(std::move(*file));
        }
        if (std::optional<FontFile> file = Family("Noto Sans")) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

std::optional<FontFile> FontconfigFontSource::FontFor(char32_t character) {
    if (m_config == nullptr) {
        return std::nullopt;
    }
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* characters = FcCharSetCreate();
    FcCharSetAddChar(characters, character);
    FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans"));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcConfigSubstitute(static_cast<FcConfig*>(m_config), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(static_cast<FcConfig*>(m_config), pattern, &result);
    std::optional<FontFile> file;
    FcCharSet* has = nullptr;
    // The best match may still lack the character, so its own character set decides. Without this
    // check the caller would get a font that cannot draw it.
    if (font != nullptr && FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch &&
        FcCharSetHasChar(has, character) != 0) {
        file = FileOf(font);
    }
    if (font != nullptr) {
        FcPatternDestroy(font);
    }
    // The pattern holds its own reference to the set, so the one made here is dropped separately.
    FcCharSetDestroy(characters);
    FcPatternDestroy(pattern);
    return file;
}

}  // namespace sheetlens
