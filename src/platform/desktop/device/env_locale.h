#pragma once

#include <optional>
#include <string>

#include "platform/locale.h"

namespace sheetlens {

// The locale of the process environment: the given tag, else the first non-empty of LC_ALL, LC_NUMERIC
// and LANG, read once at construction.
class EnvLocale final : public Locale {
  public:
    explicit EnvLocale(std::optional<std::string> tag = {});

    NumberFormat CurrentNumberFormat() const override;

  private:
    NumberFormat m_format;
};

}  // namespace sheetlens
