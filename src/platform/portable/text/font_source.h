#pragma once

// Where the text layout finds its fonts. The desktop asks fontconfig (platform/desktop/fonts); a build
// without it (the browser's) lists the font files it serves beside the page.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheetlens {

struct FontFile {
    std::string path;
    int index = 0;  // the face within a collection (.ttc)

    bool operator==(const FontFile&) const = default;
};

class FontSource {
  public:
    virtual ~FontSource() = default;
    // The fonts to try for text in `script` (an ISO 15924 tag such as "Latn", "Arab", "Hani"), best
    // first: the first with a glyph for a character draws it.
    virtual std::vector<FontFile> FontsForScript(std::string_view script) = 0;
    // A font with a glyph for `character` when none of the script's fonts has one; nothing when no
    // font has.
    virtual std::optional<FontFile> FontFor(char32_t character) = 0;
};

// A fixed list of font files, tried in order for every script (fonts served beside the page).
class FontFileList final : public FontSource {
  public:
    explicit FontFileList(std::vector<FontFile> files) : m_files(std::move(files)) {}
    std::vector<FontFile> FontsForScript(std::string_view /*script*/) override { return m_files; }
    std::optional<FontFile> FontFor(char32_t /*character*/) override { return std::nullopt; }

  private:
    std::vector<FontFile> m_files;
};

}  // namespace sheetlens
