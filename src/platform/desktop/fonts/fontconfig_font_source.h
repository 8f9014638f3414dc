#pragma once

// The desktop's fonts through fontconfig: DejaVu Sans (or the font file given) for Latin, Greek and
// Cyrillic text, the Noto family of each other script, and for any other character the font
// fontconfig's fallback finds for it.

#include <string>

#include "platform/portable/text/font_source.h"

namespace sheetlens {

class FontconfigFontSource final : public FontSource {
  public:
    // `primaryPath`: the font file for Latin text when it can be read; fontconfig's "DejaVu Sans" otherwise.
    explicit FontconfigFontSource(std::string primaryPath);
    ~FontconfigFontSource() override;
    FontconfigFontSource(const FontconfigFontSource&) = delete;
    FontconfigFontSource& operator=(const FontconfigFontSource&) = delete;

    std::vector<FontFile> FontsForScript(std::string_view script) override;
    std::optional<FontFile> FontFor(char32_t character) override;

  private:
    std::optional<FontFile> Family(const char* family);

    std::string m_primaryPath;
    void* m_config = nullptr;  // FcConfig
};

}  // namespace sheetlens
