/*
 * Checks which decimal and grouping marks a locale tag leads to, first through a table of tag
 * spellings given to NumberFormatForTag, then through EnvLocale built with an explicit tag.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/desktop/device/env_locale.h"
#include "platform/locale.h"

namespace sheetlens {
namespace {

// In UTF-8 this mark takes two bytes and the next one three, so a separator has to be a string,
// not a char.
const std::string kNoBreakSpace = "\u00A0";
const std::string kNarrowNoBreakSpace = "\u202F";
const std::string kApostrophe = "\u2019";

TEST(NumberFormatForTagTest, ReadsLanguageAndRegionFromEveryTagForm) {
    struct Case {
        std::string tag;
        NumberFormat expected;
    };
    // Expected pairs give the decimal mark first. A region can override its language: de groups
    // with a dot, de-CH with an apostrophe. The unknown xx-YY gets the same pair as en.
    const Case cases[] = {
        {"", {".", ","}},
        {"C", {".", ","}},
        {"POSIX", {".", ","}},
        {"C.UTF-8", {".", ","}},
        {"xx-YY", {".", ","}},
        {"en", {".", ","}},
        {"en-US", {".", ","}},
        {"en_IN", {".", ","}},
        {"de", {",", "."}},
        {"de_DE.UTF-8", {",", "."}},
        {"de_DE@euro", {",", "."}},
        {"DE-de", {",", "."}},
        {"de-CH", {".", kApostrophe}},
        {"de_CH.utf8", {".", kApostrophe}},
        {"de-AT", {",", kNoBreakSpace}},
        {"fr", {",", kNarrowNoBreakSpace}},
        {"fr_FR.UTF-8", {",", kNarrowNoBreakSpace}},
        {"fr-CA", {",", kNoBreakSpace}},
        {"it-CH", {".", kApostrophe}},
        {"es", {",", "."}},
        {"es-MX", {".", ","}},
        {"es-419", {".", ","}},
        {"pt", {",", "."}},
        {"pt-BR", {",", "."}},
        {"pt_PT", {",", kNoBreakSpace}},
        {"ru_RU.KOI8-R", {",", kNoBreakSpace}},
        {"sv-SE", {",", kNoBreakSpace}},
        {"nb-NO", {",", kNoBreakSpace}},
        {"cs", {",", kNoBreakSpace}},
        {"tr-TR", {",", "."}},
        {"ja_JP", {".", ","}},
        {"zh-Hant-TW", {".", ","}},
        {"ko-KR", {".", ","}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberFormatForTag(c.tag), c.expected) << '"' << c.tag << '"';
    }
}

TEST(EnvLocaleTest, AGivenTagWinsOverTheEnvironment) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(EnvLocale("de-CH").CurrentNumberFormat(), (NumberFormat{".", kApostrophe}));
    EXPECT_EQ(EnvLocale("nl_NL.UTF-8").CurrentNumberFormat(), (NumberFormat{",", "."}));
}

}  // namespace
}  // namespace sheetlens
