#pragma once

// The fonts the web page serves beside itself: a folder holding font files and "fonts.json", which
// lists them in the order to try, each with the scripts (ISO 15924 tags) it is the first choice for:
//   { "fonts": [ { "file": "DejaVuSans.ttf", "scripts": ["Latn", "Grek", "Cyrl", "Zyyy"] }, ... ] }
// An entry may give "index" (the face within a .ttc). A script's fonts are the entries naming it, in
// list order; a character no script font has is drawn with the first listed font that has its glyph.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable/text/font_source.h"
#include "platform/result.h"

namespace sheetlens {

class FolderFontSource final : public FontSource {
  public:
    // Reads `folder`/fonts.json. Fails when it is missing or not such a list. An entry whose "file" is
    // not a plain file name (a path, "..") is left out: the list never reaches outside the folder.
    static Result<std::unique_ptr<FolderFontSource>> Open(const std::string& folder);
    ~FolderFontSource() override;
    FolderFontSource(const FolderFontSource&) = delete;
    FolderFontSource& operator=(const FolderFontSource&) = delete;

    std::vector<FontFile> FontsForScript(std::string_view script) override;
    // Opens the listed fonts (once each) until one has the glyph.
    std::optional<FontFile> FontFor(char32_t character) override;

    // Every listed font, in order (the files the page has to serve).
    std::vector<FontFile> Files() const;

  private:
    struct Entry;
    struct Faces;
    FolderFontSource();

    std::vector<Entry> m_entries;
    std::unique_ptr<Faces> m_faces;
};

}  // namespace sheetlens
