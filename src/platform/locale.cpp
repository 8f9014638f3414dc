/*
 * Finds the decimal and group separators for a locale tag in a fixed table. NumberFormatForTag
 * cuts the tag down to a language and an optional region, tries the row for both together, then
 * the row for the language alone, and otherwise returns a default NumberFormat. Rows are matched
 * by exact spelling, so the parsed parts are first brought to the table's letter case.
 */
#include "platform/locale.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace sheetlens {
namespace {

// UTF-8 of the separators that are not plain ASCII.
constexpr const char* kNoBreakSpace = "\xC2\xA0";            // U+00A0
constexpr const char* kNarrowNoBreakSpace = "\xE2\x80\xAF";  // U+202F
constexpr const char* kApostrophe = "\xE2\x80\x99";          // U+2019

struct LocaleEntry {
    std::string_view tag;  // "ll" for a language's default, "ll-RR" for a regional override
    const char* decimalSeparator;
    const char* groupSeparator;
};

// The separators of the common locales, as CLDR gives them for the Latin digits.
constexpr LocaleEntry kLocales[] = {
    {"bg", ",", kNoBreakSpace},
    {"ca", ",", "."},
    {"cs", ",", kNoBreakSpace},
    {"da", ",", "."},
    {"de", ",", "."},
    {"de-AT", ",", kNoBreakSpace},
    {"de-CH", ".", kApostrophe},
    {"de-LI", ".", kApostrophe},
    {"el", ",", "."},
    {"en", ".", ","},
    {"en-IN", ".", ","},
    {"en-ZA", ",", kNoBreakSpace},
    {"es", ",", "."},
    {"es-419", ".", ","},
    {"es-MX", ".", ","},
    {"es-US", ".", ","},
    {"et", ",", kNoBreakSpace},
    {"fi", ",", kNoBreakSpace},
    {"fr", ",", kNarrowNoBreakSpace},
    {"fr-CA", ",", kNoBreakSpace},
    {"he", ".", ","},
    {"hi", ".", ","},
    {"hr", ",", "."},
    {"hu", ",", kNoBreakSpace},
    {"id", ",", "."},
    {"it", ",", "."},
    {"it-CH", ".", kApostrophe},
    {"ja", ".", ","},
    {"ko", ".", ","},
    {"lt", ",", kNoBreakSpace},
    {"lv", ",", kNoBreakSpace},
    {"ms", ".", ","},
    {"nb", ",", kNoBreakSpace},
    {"nl", ",", "."},
    {"nn", ",", kNoBreakSpace},
    {"no", ",", kNoBreakSpace},
    {"pl", ",", kNoBreakSpace},
    {"pt", ",", "."},
    {"pt-PT", ",", kNoBreakSpace},
    {"ro", ",", "."},
    {"ru", ",", kNoBreakSpace},
    {"sk", ",", kNoBreakSpace},
    {"sl", ",", "."},
    {"sr", ",", "."},
    {"sv", ",", kNoBreakSpace},
    {"th", ".", ","},
    {"tr", ",", "."},
    {"uk", ",", kNoBreakSpace},
    {"vi", ",", "."},
    {"zh", ".", ","},
};

// A linear scan, so the rows need no particular order for the lookup; null when no row has this
// exact tag.
const LocaleEntry* Find(std::string_view tag) {
    auto found = std::find_if(std::begin(kLocales), std::end(kLocales),
                              [tag](const LocaleEntry& entry) { return entry.tag == tag; });
    return found == std::end(kLocales) ? nullptr : found;
}

// Empty text passes too, so a caller that needs letters must check the length as well.
bool IsAlpha(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string Cased(std::string_view text, int (*convert)(int)) {
    std::string result(text);
    for (char& c : result) {
        // The cast keeps bytes above 127 in the range the <cctype> functions accept; a negative
        // char would be undefined behaviour there.
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace

NumberFormat NumberFormatForTag(std::string_view tag) {
    // POSIX names carry an encoding and a modifier ("de_DE.UTF-8", "de_DE@euro"); neither changes digits.
    tag = tag.substr(0, tag.find_first_of(".@"));

    std::string language;
    std::string region;
    std::size_t start = 0;
    // After the last subtag `end` is clamped to the tag's size, so `start` becomes size + 1 and
    // the loop ends; an empty tag still makes one pass, with an empty language. For "zh-Hant-TW"
    // the subtags start at 0, 3 and 8: "zh" is the language, "Hant" is skipped and "TW" becomes
    // the region.
    for (bool first = true; start <= tag.size(); first = false) {
        std::size_t end = std::min(tag.find_first_of("-_", start), tag.size());
        std::string_view subtag = tag.substr(start, end - start);
        if (first) {
            language = Cased(subtag, [](int c) { return std::tolower(c); });
        } else if ((subtag.size() == 2 && IsAlpha(subtag)) || (subtag.size() == 3 && IsDigits(subtag))) {
            // A script subtag ("Hant", four letters) may come first; the region is the first of these.
            region = Cased(subtag, [](int c) { return std::toupper(c); });
            break;
        }
        start = end + 1;
    }

    // "de_AT.UTF-8" arrives here as "de" and "AT" and finds "de-AT". "en-US" has no row of its own
    // and goes on to "en".
    const LocaleEntry* entry = region.empty() ? nullptr : Find(language + "-" + region);
    if (entry == nullptr && IsAlpha(language)) {
        entry = Find(language);
    }
    if (entry == nullptr) {
        // "C" ends here: it was lowered to "c", which has no row.
        return NumberFormat{};
    }
    return NumberFormat{entry->decimalSeparator, entry->groupSeparator};
}

}  // namespace sheetlens
