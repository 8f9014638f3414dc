/*
 * Checks that text becomes an integer only if the whole of it is a number that fits the requested
 * type and any given bounds; otherwise the result is empty.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace sheetlens {
namespace {

TEST(ParseIntegerTest, TakesOnlyAWholeNumberInRange) {
    struct Case {
        std::string text;
        std::optional<long> expected;
    };
    // The limits need a 64-bit long. The last text has an explicit length because a plain literal
    // would stop at the null character and be a valid "1".
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"9223372036854775807", 9223372036854775807L},
        {"9223372036854775808", std::nullopt},  // one past the largest long
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseInteger<long>(c.text), c.expected);
    }
    EXPECT_EQ(ParseInteger<int>("99999999999"), std::nullopt);
    EXPECT_EQ(ParseInteger<int>("2147483647"), 2147483647);
    EXPECT_EQ(ParseInteger<std::uint8_t>("256"), std::nullopt);
    EXPECT_EQ(ParseInteger<int>("-1"), -1);
    EXPECT_EQ(ParseInteger<unsigned>("-1"), std::nullopt);
    // The bounds are inclusive: with 0 to 10, 10 is accepted and 11 is not.
    EXPECT_EQ(ParseInteger<int>("11", 0, 10), std::nullopt);
    EXPECT_EQ(ParseInteger<int>("10", 0, 10), 10);
}

}  // namespace
}  // namespace sheetlens
