#pragma once

#include <string>
#include <string_view>

namespace sheetlens {

// Separators of a locale's number format.
struct NumberFormat {
    std::string decimalSeparator = ".";
    std::string groupSeparator = ",";
    bool operator==(const NumberFormat&) const = default;
};

// The device's current locale, as far as numbers go.
class Locale {
  public:
    virtual ~Locale() = default;
    virtual NumberFormat CurrentNumberFormat() const = 0;
};

// The number format of a locale tag such as "en-US", "de_DE.UTF-8" or "fr". Unknown languages and the
// C and POSIX locales read as the culture-neutral format (decimal point, comma groups).
NumberFormat NumberFormatForTag(std::string_view tag);

}  // namespace sheetlens
