/*
 * Checks that a fixed override decides what InterfaceNetwork reports, and which words
 * ParseNetworkOverride accepts as a setting.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/desktop/network/interface_network.h"

namespace sheetlens {
namespace {

TEST(InterfaceNetworkTest, OverrideAnswersInsteadOfTheProbe) {
    EXPECT_TRUE(InterfaceNetwork(true).IsReachable());
    EXPECT_FALSE(InterfaceNetwork(false).IsReachable());
}

TEST(InterfaceNetworkTest, ParsesTheSetting) {
    struct Case {
        std::string setting;
        bool valid;
        std::optional<bool> override;
    };
    // The word auto is valid but yields an empty optional, so success and an override are two
    // separate answers. Matching is case-sensitive: On is refused.
    const Case cases[] = {
        {"on", true, true}, {"off", true, false}, {"auto", true, std::nullopt},
        {"", false, {}},    {"On", false, {}},    {"yes", false, {}},
    };
    for (const Case& c : cases) {
        auto parsed = ParseNetworkOverride(c.setting);
        ASSERT_EQ(parsed.ok(), c.valid) << '"' << c.setting << '"';
        if (c.valid) {
            EXPECT_EQ(*parsed, c.override) << c.setting;
        }
    }
}

}  // namespace
}  // namespace sheetlens
