/*
 * Checks the single line of JSON that ToJsonLine makes from a category or marker record: key
 * order, value kinds, number format, escaping and the repair of broken UTF-8. Where the exact
 * bytes matter the tests search the raw line; where the meaning matters they parse it back and
 * compare values.
 */
#include "catalog/catalog_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog/records.h"

namespace sheetlens {
namespace {

TEST(CatalogJsonTest, CategoryIsOneObjectInFieldOrder) {
    CategoryMetadata category;
    category.ID = 3;
    category.Category = "Space";
    category.URL = "https://example.com";
    EXPECT_EQ(ToJsonLine(category),
              R"({"ID":3,"Category":"Space","Description":"","ImageURL":"","DownloadButtonName":"",)"
              R"("URLButtonName":"","URL":"https://example.com"})");
}

TEST(CatalogJsonTest, MarkerKeepsFieldOrderAndValueKinds) {
    SpreadsheetContentMetadata marker;
    marker.Number = -7;
    marker.ImageLookAt = true;
    marker.ImageScale = 0.5F;
    marker.Version = 2147483647;
    const std::string line = ToJsonLine(marker);
    // The line carries no line break of its own, so whoever prints several records has to add one
    // after each.
    EXPECT_EQ(line.find('\n'), std::string::npos);

    // The ordered type is needed because plain nlohmann::json sorts its keys, which would hide a
    // wrong field order.
    const auto json = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    std::vector<std::string> names;
    // The expected names come from the record's own field list, so a new field is covered without
    // changing this test.
    ForEachFieldOf<SpreadsheetContentMetadata>(
        [&names](const auto& field) { names.emplace_back(field.name); });
    EXPECT_EQ(keys, names);
    EXPECT_TRUE(json["Number"].is_number_integer());
    EXPECT_EQ(json["Number"], -7);
    EXPECT_EQ(json["Version"], 2147483647);
    EXPECT_TRUE(json["ImageLookAt"].is_boolean());
    EXPECT_EQ(json["ImageLookAt"], true);
    // A field that was not set is still written, with its default.
    EXPECT_EQ(json["VideoLookAt"], false);
    EXPECT_TRUE(json["Link"].is_string());
    EXPECT_TRUE(json["AudioVolume"].is_number());
}

TEST(CatalogJsonTest, FloatsPrintShortestRoundTrip) {
    struct Case {
        float value;
        const char* text;
    };
    // The text must be the shortest that reads back as the same float: 0.1F widened to double
    // would print as 0.10000000149011612. The last case is the largest finite float.
    for (const Case& test :
         {Case{0.5F, "0.5"}, Case{2.0F, "2"}, Case{1.25F, "1.25"}, Case{0.1F, "0.1"}, Case{-90.0F, "-90"},
          Case{1e20F, "1e+20"}, Case{3.4028235e38F, "3.4028235e+38"}}) {
        SpreadsheetContentMetadata marker;
        marker.AssetScaleY = test.value;
        const std::string line = ToJsonLine(marker);
        // The key before and the comma after fence the number in, so a longer form such as 0.10
        // does not match 0.1.
        EXPECT_NE(line.find(std::string("\"AssetScaleY\":") + test.text + ","), std::string::npos) << line;
        EXPECT_EQ(nlohmann::json::parse(line)["AssetScaleY"].get<float>(), test.value);
    }
}

TEST(CatalogJsonTest, TextsAreEscapedAndStayValidUtf8) {
    struct Case {
        std::string text;
        const char* json;     // as it appears in the line
        std::string decoded;  // as a JSON reader gives it back
    };
    // The broken texts at the end get one replacement character for each bad byte, not one for
    // each broken sequence: the cut E2 82 gives two and the surrogate ED A0 80 gives three. The
    // text with a zero byte needs its length of 9 spelled out, since a plain literal would end at
    // that byte.
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")", "say \"hi\""},
        {"back\\slash", R"("back\\slash")", "back\\slash"},
        {"two\nlines\r\tend", R"("two\nlines\r\tend")", "two\nlines\r\tend"},
        {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")", std::string("nul\0bell\x07", 9)},
        {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x9A\x80", "\"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x9A\x80\"",
         "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x9A\x80"},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\"", "bad\xEF\xBF\xBD"},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\"", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\"", "over\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& test : cases) {
        CategoryMetadata category;
        category.Description = test.text;
        const std::string line = ToJsonLine(category);
        EXPECT_NE(line.find(std::string("\"Description\":") + test.json + ","), std::string::npos) << line;
        // With exceptions off, text that is not valid JSON or UTF-8 comes back as discarded, so
        // the assertion can print the line.
        const auto json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << line;
        EXPECT_EQ(json["Description"].get<std::string>(), test.decoded);
    }
}

// Long plain stretches are copied a word at a time: whatever needs escaping is found at any offset.
TEST(CatalogJsonTest, EscapesAreFoundAtEveryOffsetInLongTexts) {
    struct Piece {
        std::string text;
        std::string json;
    };
    // These sit on the borders of the rule: 1F is the last control character to be escaped, while
    // the space after it and 7F pass unchanged.
    const Piece pieces[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {"\x1F", "\\u001f"},
        {" ", " "},
        {"~\x7F", "~\x7F"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Piece& piece : pieces) {
        // Offsets 0 to 17 cover two full stretches of eight bytes and the start of a third.
        for (std::size_t offset = 0; offset < 18; ++offset) {
            // The padding always adds up to 24 characters, so even at offset 17 seven plain ones
            // follow the piece.
            const std::string before(offset, 'a'), after(24 - offset, 'b');
            CategoryMetadata category;
            // URL is the last field written, so the check below can compare the whole tail of the
            // line, closing brace included.
            category.URL = before + piece.text + after;
            const std::string line = ToJsonLine(category);
            EXPECT_TRUE(line.ends_with("\"URL\":\"" + before + piece.json + after + "\"}"))
                << "offset " << offset << ": " << line;
        }
    }
}

}  // namespace
}  // namespace sheetlens
