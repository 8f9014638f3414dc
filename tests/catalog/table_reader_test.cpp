/*
 * Pins down how sheet text becomes typed records, from splitting lines and cells through header
 * matching to the conversion of each cell. SplitTableText yields rows of raw cells, and ReadTable
 * matches the first row against the record type's field table and converts the remaining rows. The
 * result is either all records or one error text that says where and why. Numbers are the subtle
 * part: integers and floats with a point follow fixed rules, while floats without a point follow
 * the given NumberFormat. The last tests check the field tables that this mapping relies on.
 */
#include "catalog/table_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/records.h"

namespace sheetlens {
namespace {

using ::testing::HasSubstr;

// The first member is the decimal separator and the second the group separator. kDeDe swaps the
// two, which makes it the sharpest test of whether a cell is read by locale or by the fixed rules.
const NumberFormat kEnUs{".", ","};
const NumberFormat kDeDe{",", "."};
const NumberFormat kFrFr{",", "\xE2\x80\xAF"};  // groups with a narrow no-break space

using Lines = std::vector<std::vector<std::string>>;

// A table with one column `header` and one data row holding `cell`, quoted as the export quotes.
std::string OneCellTable(std::string_view header, std::string_view cell) {
    // Both header and cell are quoted because many test cells hold commas, blanks or line ends.
    // Unquoted, "1,000" would fall apart into two cells.
    std::string text = "\"" + std::string(header) + "\"\n\"";
    for (char c : cell) {
        text += c;
        // A quote inside a quoted cell is written twice. Backslashes are passed on unchanged, so a
        // cell with a backslash followed by n or by a quote would be decoded by the reader and not
        // come back as given.
        if (c == '"') {
            text += '"';
        }
    }
    return text + "\"\n";
}

SpreadsheetContentMetadata ReadOneMarker(std::string_view header, std::string_view cell,
                                         const NumberFormat& format) {
    auto markers = ReadTable<SpreadsheetContentMetadata>(OneCellTable(header, cell), format);
    // A non-fatal check that names header and cell, since callers run through long lists and need
    // to know which entry failed.
    EXPECT_TRUE(markers.ok()) << header << " cell \"" << cell << "\": " << markers.error();
    // Fatal assertions cannot be used in a function that returns a value. The helper therefore
    // records a failure and returns a default record, and the calling loop goes on with its next
    // cell.
    if (!markers.ok() || markers->size() != 1) {
        ADD_FAILURE() << "expected one record";
        return {};
    }
    return markers->front();
}

// ---- lines and cells ---------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string text;
    // The expected rows; a row may be shorter than the number of commas suggests, because an
    // unquoted empty cell at the end of a line is not stored.
    Lines lines;
};

// GoogleTest finds this overload by its name and prints the case name on failure, not the raw
// members with their control characters.
void PrintTo(const SplitCase& test, std::ostream* os) {
    *os << test.name;
}

// A line end or comma closes a cell, except inside quotes, where both are ordinary text. Carriage
// return, line feed and the pair of them all count as line ends, and lines without a cell are
// dropped.
class SplitTableTextTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTableTextTest, SplitsLinesAndCells) {
    // The comparison covers the number of rows and the number of cells in each, so a stray empty
    // cell fails as surely as wrong text.
    EXPECT_EQ(SplitTableText(GetParam().text), GetParam().lines);
}

// In `c,,` each comma stores a cell, giving "c" and "", and the line end then adds nothing. In
// `"a",,"b"` the closing quote takes one comma with it, so the second comma alone makes one empty
// cell. In `ab"c,d"ef,g` the quote opens mid-cell, its partner ends the cell as `abc,d`, and `ef`
// starts a new one. A quote left open at the end of the text keeps what it has gathered, unless
// that is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTableTextTest,
    ::testing::Values(SplitCase{"Plain", "a,b,c", {{"a", "b", "c"}}},
                      SplitCase{"LineFeed", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
                      SplitCase{"CarriageReturnAlone", "a\rb", {{"a"}, {"b"}}},
                      SplitCase{"CrLfAddsNoLine", "a\r\nb\r\n", {{"a"}, {"b"}}},
                      SplitCase{"BlankLinesSkippedSpacesKept", "\n\n a \n\r\n\n", {{" a "}}},
                      SplitCase{"EmptyCellBetweenCommas", "a,,b", {{"a", "", "b"}}},
                      SplitCase{"TrailingEmptyUnquotedCellNotStored", "a,b,\nc,,", {{"a", "b"}, {"c", ""}}},
                      SplitCase{"LoneCommaIsOneEmptyCell", ",\n", {{""}}},
                      SplitCase{"TrailingEmptyQuotedCellStored", "a,\"\"", {{"a", ""}}},
                      SplitCase{"OnlyEmptyQuotedCells", "\"\",\"\",\"\"", {{"", "", ""}}},
                      SplitCase{"QuotedComma", "\"a,b\",c", {{"a,b", "c"}}},
                      SplitCase{"QuotedLineEnds", "\"one\r\ntwo\",x\ny", {{"one\r\ntwo", "x"}, {"y"}}},
                      SplitCase{"DoubledQuote", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
                      SplitCase{"BackslashQuote", "\"a\\\"b\"", {{"a\"b"}}},
                      SplitCase{"BackslashN", "\"a\\nb\"", {{"a\nb"}}},
                      SplitCase{"OtherBackslashStays", "\"a\\tb\\\\x\"", {{"a\\tb\\\\x"}}},
                      SplitCase{"EscapesOnlyInsideQuotes", "a\\nb,c\\\"", {{"a\\nb", "c\\"}}},
                      SplitCase{"QuoteMidCellJoinsThenEndsCell", "ab\"c,d\"ef,g", {{"abc,d", "ef", "g"}}},
                      SplitCase{"BlankAfterClosingQuoteIsOwnCell", "\"a\" ,b", {{"a", " ", "b"}}},
                      SplitCase{"ClosingQuoteSwallowsOneComma", "\"a\",,\"b\"", {{"a", "", "b"}}},
                      SplitCase{"ClosingQuoteEndsCellAtLineEnd", "\"a\"\nb", {{"a"}, {"b"}}},
                      SplitCase{
                          "UnclosedQuoteRunsToTheEnd", "a,\"open\nstill,open", {{"a", "open\nstill,open"}}},
                      SplitCase{"UnclosedEmptyQuoteNotStored", "a,\"", {{"a"}}},
                      SplitCase{"UnclosedAfterEscapedQuote", "\"a\"\"", {{"a\""}}},
                      SplitCase{"Empty", "", {}}, SplitCase{"OnlyLineEnds", "\r\n\r\n\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- header mapping ----------------------------------------------------------------------------

TEST(ReadTableTest, OnlyTheExactHeaderFillsAField) {
    struct Case {
        const char* header;
        // False means that the column is silently ignored: a near miss in the header is not an
        // error by itself.
        bool fills;
    };
    for (const Case& test :
         {Case{"ImageURL", true}, Case{"ImageURL ", false}, Case{" ImageURL", false}, Case{"imageURL", false},
          Case{"imageurl", false}, Case{"Image URL", false}, Case{"IMAGEURL", false}}) {
        // The Number column keeps the table one that names a field, whatever the header under test.
        const auto markers = ReadTable<SpreadsheetContentMetadata>(
            std::string(test.header) + ",Number\nhttp://x/y.png,1\n", kEnUs);
        // A second known column is needed because a table in which no header matches a field is
        // rejected as a whole.
        ASSERT_TRUE(markers.ok() && markers->size() == 1) << test.header;
        EXPECT_EQ(markers->front().ImageURL, test.fills ? "http://x/y.png" : "")
            << "header \"" << test.header << "\"";
    }
}

TEST(ReadTableTest, ColumnOrderDoesNotMatter) {
    // In the second row `2,Sea,,,Get,,` stores six cells for seven headers, as the last one is
    // empty and unquoted. The URL is therefore not set at all and keeps its default.
    const std::string forward =
        "ID,Category,Description,ImageURL,DownloadButtonName,URLButtonName,URL\n"
        "1,Space,\"Rockets, planets\",http://h/a.png,Get,Visit,https://example.com\n"
        "2,Sea,,,Get,,\n";
    // The same two records with the columns moved. Here the empty cells lead the second row, where
    // they are stored, so both ways of leaving a field empty must give equal records.
    const std::string shuffled =
        "URL,Description,ID,URLButtonName,Category,DownloadButtonName,ImageURL\n"
        "https://example.com,\"Rockets, planets\",1,Visit,Space,Get,http://h/a.png\n"
        ",,2,,Sea,Get,\n";
    const auto a = ReadTable<CategoryMetadata>(forward, kEnUs);
    const auto b = ReadTable<CategoryMetadata>(shuffled, kEnUs);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_EQ(a->size(), 2U);
    // Compares whole records, so a value that landed in the wrong field is caught even if the
    // checks below do not name it.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ((*a)[0].Description, "Rockets, planets");
    EXPECT_EQ((*a)[1].ID, 2);
    EXPECT_EQ((*a)[1].Category, "Sea");
    EXPECT_EQ((*a)[1].URL, "");
}

TEST(ReadTableTest, ShortRowsUnknownColumnsAndExtraCellsLeaveDefaults) {
    const auto categories = ReadTable<CategoryMetadata>(
        "Notes,ID,Category,URL\n"
        "ignored,7,Birds,https://example.com,beyond,the,header\n"
        "x,8\n"
        "\n"
        "y\n",
        kEnUs);
    ASSERT_TRUE(categories.ok()) << categories.error();
    // Four lines follow the header, but the blank one gives no record. The row `y` has a value
    // only in the unknown column and still counts.
    ASSERT_EQ(categories->size(), 3U);
    EXPECT_EQ((*categories)[0].URL, "https://example.com");
    EXPECT_EQ((*categories)[1].ID, 8);
    EXPECT_EQ((*categories)[1].Category, "");
    // Its only cell belongs to "Notes", which is no field, so the record equals a default one.
    EXPECT_EQ((*categories)[2], CategoryMetadata{});
}

TEST(ReadTableTest, RowCountFollowsDataLines) {
    struct Case {
        const char* name;
        std::string text;
        // Counts data lines that hold a cell. The header, blank lines and line ends inside quotes
        // add nothing.
        std::size_t records;
    };
    for (const Case& test : {
             Case{"HeaderOnly", "\"ID\",\"Category\"\n", 0},
             Case{"HeaderOnlyNoLineEnd", "ID,Category", 0},
             Case{"LeadingBlankLinesBeforeHeader", "\r\n\nID\n1\n", 1},
             Case{"CrLfAndBlankLines", "ID\r\n1\r\n\r\n\n2\r\n", 2},
             Case{"LineEndInsideQuotesIsNoRow", "ID,Category\n1,\"two\nlines\"\n", 1},
         }) {
        const auto categories = ReadTable<CategoryMetadata>(test.text, kEnUs);
        ASSERT_TRUE(categories.ok()) << test.name << ": " << categories.error();
        EXPECT_EQ(categories->size(), test.records) << test.name;
    }
}

// Quoted empty cells make a real line, unlike a blank one, so a record results. An empty cell
// leaves the default for integer, float, boolean and text alike, whereas a float or boolean cell
// holding just a blank is rejected.
TEST(ReadTableTest, LineOfEmptyQuotedCellsGivesDefaultRecord) {
    const auto markers = ReadTable<SpreadsheetContentMetadata>(
        "\"Number\",\"ImageScale\",\"ImageLookAt\",\"Link\"\n\"\",\"\",\"\",\"\"\n", kEnUs);
    ASSERT_TRUE(markers.ok()) << markers.error();
    ASSERT_EQ(markers->size(), 1U);
    EXPECT_EQ(markers->front(), SpreadsheetContentMetadata{});
}

TEST(ReadTableTest, ReadsEveryMarkerColumn) {
    // One row with all 42 columns in field order. The three boolean cells use different spellings,
    // and the negative and fractional values run through both number types.
    const std::string text =
        "Number,ImageTargetName,ImageTargetURL,ContentType,ImageURL,ImageMaterial,ImageScale,"
        "ImageOrientation,ImagePositionX,ImagePositionY,ImagePositionZ,ImageLookAt,ImageType,"
        "ImageCylinderRadius,ImageCylinderBlendAngle,AudioURL,AudioVolume,VideoURL,VideoMaterial,VideoScale,"
        "VideoOrientation,VideoPositionX,VideoPositionY,VideoPositionZ,VideoLookAt,VideoType,"
        "VideoCylinderRadius,VideoCylinderBlendAngle,AssetBundleURL,AssetScaleX,AssetScaleY,AssetScaleZ,"
        "AssetOrientationX,AssetOrientationY,AssetOrientationZ,AssetPositionX,AssetPositionY,AssetPositionZ,"
        "AssetLookAt,Link,Version,CategoryID\n"
        "1,Astronaut,http://h/m/astronaut.jpg,image,http://h/p/a.png,ImageTransparent,0.5,90,0.1,0.2,0.3,"
        "TRUE,Cylindrical,1.5,120,http://h/a/a.mp3,80,http://h/v/v.mp4,VideoAlpha,2,-90,1,2,3,false,"
        "cylinder ,0.75,180,http://h/b/rocket.zip,1,2,3,10,20,30,-1.5,0,1.25,True,https://example.com,3,2\n";
    const auto markers = ReadTable<SpreadsheetContentMetadata>(text, kEnUs);
    ASSERT_TRUE(markers.ok()) << markers.error();
    ASSERT_EQ(markers->size(), 1U);
    const SpreadsheetContentMetadata& m = markers->front();
    // Starts from defaults and is filled by member name, independently of the field table. A table
    // entry pointing at the wrong member then shows up in the final comparison.
    SpreadsheetContentMetadata expected;
    expected.Number = 1;
    expected.ImageTargetName = "Astronaut";
    expected.ImageTargetURL = "http://h/m/astronaut.jpg";
    expected.ContentType = "image";
    expected.ImageURL = "http://h/p/a.png";
    expected.ImageMaterial = "ImageTransparent";
    expected.ImageScale = 0.5F;
    expected.ImageOrientation = 90;
    // 0.1 has no exact binary form, so this equality holds only if the reader rounds to the
    // nearest float as the compiler does for the literal.
    expected.ImagePositionX = 0.1F;
    expected.ImagePositionY = 0.2F;
    expected.ImagePositionZ = 0.3F;
    expected.ImageLookAt = true;
    expected.ImageType = "Cylindrical";
    expected.ImageCylinderRadius = 1.5F;
    expected.ImageCylinderBlendAngle = 120;
    expected.AudioURL = "http://h/a/a.mp3";
    expected.AudioVolume = 80.0F;
    expected.VideoURL = "http://h/v/v.mp4";
    expected.VideoMaterial = "VideoAlpha";
    expected.VideoScale = 2.0F;
    expected.VideoOrientation = -90;
    expected.VideoPositionX = 1.0F;
    expected.VideoPositionY = 2.0F;
    expected.VideoPositionZ = 3.0F;
    expected.VideoLookAt = false;
    expected.VideoType = "cylinder ";  // kept as written: the blank is part of the cell
    expected.VideoCylinderRadius = 0.75F;
    expected.VideoCylinderBlendAngle = 180;
    expected.AssetBundleURL = "http://h/b/rocket.zip";
    expected.AssetScaleX = 1.0F;
    expected.AssetScaleY = 2.0F;
    expected.AssetScaleZ = 3.0F;
    expected.AssetOrientationX = 10;
    expected.AssetOrientationY = 20;
    expected.AssetOrientationZ = 30;
    expected.AssetPositionX = -1.5F;
    expected.AssetPositionY = 0.0F;
    expected.AssetPositionZ = 1.25F;
    expected.AssetLookAt = true;
    expected.Link = "https://example.com";
    expected.Version = 3;
    expected.CategoryID = 2;
    EXPECT_EQ(m, expected);
}

// The doubled quotes collapse to one, and the two characters backslash and n become a single line
// feed. The comma stays in the text because the cell is quoted.
TEST(ReadTableTest, TextCellsKeepQuotesAndLineFeeds) {
    const auto categories = ReadTable<CategoryMetadata>(
        "Category,Description\n\"The \"\"Moon\"\" tour\",\"First line\\nSecond, with comma\"\n", kEnUs);
    ASSERT_TRUE(categories.ok()) << categories.error();
    ASSERT_EQ(categories->size(), 1U);
    EXPECT_EQ(categories->front().Category, "The \"Moon\" tour");
    EXPECT_EQ(categories->front().Description, "First line\nSecond, with comma");
}

// ---- rejection ---------------------------------------------------------------------------------

struct RejectCase {
    const char* name;
    std::string text;
    // A fragment of the error text, since the full message may also give row, line and column.
    const char* reason;
};

void PrintTo(const RejectCase& test, std::ostream* os) {
    *os << test.name;
}

class ReadTableRejectsTest : public ::testing::TestWithParam<RejectCase> {};

// One unreadable cell rejects the whole table, so callers never receive a part of the records.
TEST_P(ReadTableRejectsTest, ReturnsNoRecordsAndSaysWhy) {
    const auto markers = ReadTable<SpreadsheetContentMetadata>(GetParam().text, kEnUs);
    // Fatal, because the error text is meaningful only when the read has failed.
    ASSERT_FALSE(markers.ok());
    EXPECT_THAT(markers.error(), HasSubstr(GetParam().reason));
}

// Columns are counted from 1. A header's short key is a reduced form: "ImageURL" has "imageurl"
// and "#!" has the empty text. A later header that equals an earlier short key is rejected, as is
// an exact repeat. 1e39 fails because the largest float is about 3.4e38. The sign-in page and the
// category header are well-formed tables but contain no marker field, and that is what the "not a
// marker table" message reports.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTableRejectsTest,
    ::testing::Values(
        RejectCase{"EmptyText", "", "no line with a cell"},
        RejectCase{"OnlyLineEnds", "\r\n\n\r", "no line with a cell"},
        RejectCase{"RepeatedHeader", "Number,Link,Number\n1,a,2\n",
                   "column 3: the header \"Number\" occurs twice (also in column 1)"},
        RejectCase{"TwoEmptyHeaders", "Number,,Link,\"\"\n", "column 4: the header \"\" occurs twice"},
        RejectCase{
            "HeaderEqualsEarlierShortKey", "ImageURL,imageurl\n",
            "column 2: the header \"imageurl\" equals the short key of the header \"ImageURL\" in column 1"},
        RejectCase{"LowerCaseIdAfterId", "ID,Link,id\n",
                   "the header \"id\" equals the short key of the header \"ID\""},
        RejectCase{"EmptyHeaderAfterSymbolsOnly", "#!,\"\"\n",
                   "the header \"\" equals the short key of the header \"#!\""},
        RejectCase{"BooleanOne", "Number,ImageLookAt\n1,true\n2,1\n", "\"1\" is not true or false"},
        RejectCase{"BooleanYes", "AssetLookAt\nyes\n", "\"yes\" is not true or false"},
        RejectCase{"BooleanBlank", "VideoLookAt\n\" \"\n", "\" \" is not true or false"},
        RejectCase{"BooleanInnerBlank", "VideoLookAt\ntr ue\n", "is not true or false"},
        RejectCase{"FloatWord", "ImageScale\nbig\n", "\"big\" is not a number in the locale's format"},
        RejectCase{"FloatBlank", "ImageScale\n\" \"\n", "is not a number"},
        RejectCase{"FloatBareExponent", "ImageScale\n2e\n", "is not a number"},
        RejectCase{"FloatTrailingSign", "ImageScale\n5-\n", "is not a number"},
        RejectCase{"FloatBlankAfterSign", "ImageScale\n- 5\n", "is not a number"},
        RejectCase{"FloatTwoNumbers", "ImageScale\n1 2\n", "is not a number"},
        RejectCase{"FloatLeadingGroup", "ImageScale\n\",5\"\n", "is not a number"},
        RejectCase{"FloatTooLarge", "ImageScale\n1e39\n", "is not a number"},
        RejectCase{"FloatInfinity", "ImageScale\nInfinity\n", "is not a number"},
        RejectCase{"FloatHex", "ImageScale\n0x10\n", "is not a number"},
        RejectCase{"ErrorPage", "<!DOCTYPE html><html><body>Sign in, please</body></html>\n",
                   "not a marker table"},
        RejectCase{"OnlyNearMisses", "imageURL,Image URL,number\nhttp://x/a.png,,1\n", "not a marker table"},
        RejectCase{"CategoryHeader", "ID,Category,Description\n1,Space,x\n", "not a marker table"},
        RejectCase{"MarkOnly", "\xEF\xBB\xBF", "no line with a cell"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three bytes are the UTF-8 byte order mark. Left in place they would become part of the first
// header, which would then no longer match "ID" exactly, and the column would be ignored.
TEST(ReadTableTest, AByteOrderMarkAtTheStartIsSkipped) {
    const auto categories = ReadTable<CategoryMetadata>("\xEF\xBB\xBFID,Category\n7,Birds\n", kEnUs);
    ASSERT_TRUE(categories.ok()) << categories.error();
    ASSERT_EQ(categories->size(), 1U);
    EXPECT_EQ((*categories)[0].ID, 7);
    // Only at the very start: elsewhere it is part of the cell.
    const auto later = ReadTable<CategoryMetadata>(
        "ID,Category\n7,\xEF\xBB\xBF"
        "Birds\n",
        kEnUs);
    ASSERT_TRUE(later.ok());
    // The literal is broken after the mark because a hex escape takes in all hex digits that
    // follow, and B is one of them.
    EXPECT_EQ((*later)[0].Category,
              "\xEF\xBB\xBF"
              "Birds");
    // The mark is already dropped by the splitter, so direct users of the cells do not see it
    // either.
    EXPECT_EQ(SplitTableText("\xEF\xBB\xBF"
                             "a,b\n")
                  .front()
                  .front(),
              "a");
    // The message names the requested record type: marker columns read as categories give "not a
    // category table".
    const auto wrongTable = ReadTable<CategoryMetadata>("Number,ImageTargetURL\n1,x\n", kEnUs);
    ASSERT_FALSE(wrongTable.ok());
    EXPECT_THAT(wrongTable.error(), HasSubstr("not a category table"));
}

TEST(ReadTableTest, RejectionNamesRowLineColumnAndHeader) {
    const auto markers =
        ReadTable<SpreadsheetContentMetadata>("\r\nNumber,ImageLookAt\r\n1,true\r\n\r\n2,yes\r\n", kEnUs);
    ASSERT_FALSE(markers.ok());
    EXPECT_EQ(markers.error(), "row 2 (line 5), column 2 \"ImageLookAt\": \"yes\" is not true or false");
}

// Order matters. "ImageURL,imageurl" is rejected because the second header equals the first one's
// short key, but in the reverse order the exact names differ and only the short keys coincide,
// which is allowed.
TEST(ReadTableTest, HeadersThatOnlyLookAlikeAreAccepted) {
    // A short key that repeats an earlier entry is simply not entered.
    for (const char* header : {"imageurl,ImageURL\n", "Image URL,ImageURL\n", "abc,ABC,aBc,Link\n"}) {
        const auto markers = ReadTable<SpreadsheetContentMetadata>(header, kEnUs);
        EXPECT_TRUE(markers.ok()) << header << markers.error();
    }
}

// ---- cell conversion ---------------------------------------------------------------------------

struct IntCase {
    const char* cell;
    std::int32_t value;
};

// An integer cell that cannot be read gives 0 and does not reject the table, unlike booleans and
// floats without a point.
TEST(ReadTableTest, IntegerCellsFollowCultureNeutralRulesUnderEveryLocale) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // One sign may stand before or after the digits, and a blank may precede a trailing sign but
    // not follow a leading one: "12 -" is -12, "- 5" is 0. After the first digit commas are
    // skipped wherever they stand, so "1,0,0" is 100. A decimal part is accepted if it consists of
    // zeros, so "90.0" is 90 and "90.05" is 0. Values outside 32 bits become 0 and are not clamped
    // to the limit.
    const IntCase cases[] = {
        {"42", 42},
        {" 42 ", 42},
        {"\t42\n", 42},
        {"+42", 42},
        {"-42", -42},
        {"42-", -42},
        {"42+", 42},
        {"12 -", -12},
        {"1,000", 1000},
        {"1,0,0", 100},
        {"1,,000", 1000},
        {"1,000.00", 1000},
        {"7.00", 7},
        {"90.0", 90},
        {"7.", 7},
        {".0", 0},
        {"-0", 0},
        {"007", 7},
        {"00000000000000012", 12},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"2,147,483,647", kMax},
        {"1.000", 1},  // the point is a point also where the locale groups with it
        {"7.5", 0},
        {"90.05", 0},
        {"abc", 0},
        {"1e3", 0},
        {",5", 0},
        {"- 5", 0},
        {"--5", 0},
        {"-5-", 0},
        {"+-5", 0},
        {"1 000", 0},
        {"1.000,5", 0},
        {"0x10", 0},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999", 0},
        {".", 0},
        {"-", 0},
        {" ", 0},
        {"1_000", 0},
        {"(5)", 0},
    };
    // Both formats must give identical results. Under kDeDe a locale-aware reader would turn
    // "1.000" into a thousand.
    for (const NumberFormat& format : {kEnUs, kDeDe}) {
        for (const IntCase& test : cases) {
            EXPECT_EQ(ReadOneMarker("Version", test.cell, format).Version, test.value)
                << "cell \"" << test.cell << "\", decimal " << format.decimalSeparator;
        }
    }
}

struct FloatCase {
    const char* cell;
    float value;
};

// The point in the cell selects these rules, whatever the locale. The contrast is with cells that
// have no point, where an unreadable text rejects the table.
TEST(ReadTableTest, FloatCellsWithPointFollowCultureNeutralRulesAndNeverReject) {
    // Exponents are not part of these rules: "1.5e3" gives 0, while "1e3", having no point, is
    // read by locale as 1000. Commas are allowed before the point but not after it, so "1,000.5"
    // reads and "1.5,0" gives 0.
    const FloatCase cases[] = {
        {"0.5", 0.5F},
        {" -1.25 ", -1.25F},
        {"1.25-", -1.25F},
        {"+.5", 0.5F},
        {"5.", 5.0F},
        {"0.1", 0.1F},
        {"1,000.5", 1000.5F},
        {"1,000,000.25", 1000000.25F},
        {"1.000", 1.0F},
        {"1.5e3", 0.0F},
        {"1.2.3", 0.0F},
        {"abc.", 0.0F},
        {".", 0.0F},
        {"1.5,0", 0.0F},
        {"- 1.5", 0.0F},
        {"1.5 2", 0.0F},
        {"0.00000000000000000000000000000000000000000000000001", 0.0F},
        {"9999999999999999999999999999999999999999.0", 0.0F},  // beyond float: does not parse
    };
    for (const NumberFormat& format : {kEnUs, kDeDe}) {
        for (const FloatCase& test : cases) {
            // Compared without a tolerance, so the nearest float is required.
            EXPECT_EQ(ReadOneMarker("ImageScale", test.cell, format).ImageScale, test.value)
                << "cell \"" << test.cell << "\", decimal " << format.decimalSeparator;
        }
    }
}

TEST(ReadTableTest, FloatCellsWithoutPointFollowTheLocale) {
    struct Case {
        // Points at one of the file-level formats, so the failure message can print its separator.
        const NumberFormat* format;
        const char* cell;
        float value;
    };
    // "0,5" shows the split: kEnUs treats the comma as a group separator and reads 05, which is 5,
    // while kDeDe reads one half. An exponent may have leading zeros, so "3e0001" is 30, and one
    // too small for a float gives 0 without rejection. kFrFr accepts a plain blank in place of its
    // narrow group separator.
    const Case cases[] = {
        {&kEnUs, "2", 2.0F},
        {&kEnUs, "0,5", 5.0F},
        {&kEnUs, "1,000", 1000.0F},
        {&kEnUs, " -3 ", -3.0F},
        {&kEnUs, "+3", 3.0F},
        {&kEnUs, "1e3", 1000.0F},
        {&kEnUs, "1E-2", 0.01F},
        {&kEnUs, "1e+2", 100.0F},
        {&kEnUs, "1e-50", 0.0F},
        {&kEnUs, "-0", -0.0F},
        {&kEnUs, "3e0001", 30.0F},
        {&kDeDe, "2", 2.0F},
        {&kDeDe, "0,5", 0.5F},
        {&kDeDe, "-1,25", -1.25F},
        {&kDeDe, ",5", 0.5F},
        {&kDeDe, "5,", 5.0F},
        {&kDeDe, "2,5e1", 25.0F},
        {&kDeDe, "0,1", 0.1F},
        {&kFrFr,
         "1\xE2\x80\xAF"
         "000,5",
         1000.5F},
        {&kFrFr, "1 000,5", 1000.5F},
    };
    for (const Case& test : cases) {
        const float value = ReadOneMarker("AudioVolume", test.cell, *test.format).AudioVolume;
        EXPECT_EQ(value, test.value) << "cell \"" << test.cell << "\", decimal "
                                     << test.format->decimalSeparator;
        // Needed for "-0": negative and positive zero compare equal, so the check above would not
        // notice a lost sign.
        EXPECT_EQ(std::signbit(value), std::signbit(test.value)) << test.cell;
    }
}

TEST(ReadTableTest, FloatCellsWithoutPointRejectWhenTheLocaleCannotReadThem) {
    struct Case {
        const NumberFormat* format;
        const char* cell;
    };
    // The failures differ in kind: a second decimal separator in "1,5,5" and "1,000,5", a blank
    // before a trailing sign in "5 -", an exponent without digits in "1,5e", and no digits before
    // the exponent in "e5". Note that an integer cell does accept the blank before a trailing
    // sign.
    for (const Case& test : {Case{&kDeDe, "1,5,5"}, Case{&kDeDe, "5 -"}, Case{&kEnUs, "1,5e"},
                             Case{&kEnUs, "e5"}, Case{&kFrFr, "1,000,5"}}) {
        const auto markers =
            ReadTable<SpreadsheetContentMetadata>(OneCellTable("AudioVolume", test.cell), *test.format);
        EXPECT_FALSE(markers.ok()) << "cell \"" << test.cell << "\"";
    }
}

TEST(ReadTableTest, BooleanCellsAcceptTrueAndFalseInAnyCaseWithBlanks) {
    struct Case {
        const char* cell;
        bool value;
    };
    // Surrounding blanks, tabs and line ends are trimmed and case is ignored. The empty cell keeps
    // the default, which is false.
    for (const Case& test : {Case{"true", true}, Case{"TRUE", true}, Case{" False ", false},
                             Case{"\ttRuE\n", true}, Case{"false", false}, Case{"", false}}) {
        EXPECT_EQ(ReadOneMarker("ImageLookAt", test.cell, kEnUs).ImageLookAt, test.value) << test.cell;
    }
}

TEST(ReadTableTest, ReadsTheSampleCatalog) {
    const char* samples = std::getenv("SHEETLENS_SAMPLES");
    // The sample directory comes from the environment. If the variable is unset the test fails
    // instead of being skipped, so the test run has to provide it.
    ASSERT_NE(samples, nullptr);
    auto read = [samples](const char* name) {
        // Opened in binary so that line ends arrive as stored. A file that cannot be opened gives
        // empty text, which the reader rejects, so the failure surfaces in the assertions below.
        std::ifstream file(std::string(samples) + "/" + name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    const auto markers = ReadTable<SpreadsheetContentMetadata>(read("markers.csv"), kEnUs);
    const auto categories = ReadTable<CategoryMetadata>(read("categories.csv"), kEnUs);
    ASSERT_TRUE(markers.ok()) << markers.error();
    ASSERT_TRUE(categories.ok()) << categories.error();
    EXPECT_EQ(categories->size(), 2U);
    EXPECT_GE(markers->size(), 6U);

    // Every column of the sample is a field, in field order, so nothing in it is lost to a typo.
    std::vector<std::string> names;
    // Visits the field descriptions of the type itself, so no record is needed.
    ForEachFieldOf<SpreadsheetContentMetadata>(
        [&names](const auto& field) { names.emplace_back(field.name); });
    // Equality of the whole header row demands the same names in the same order, which is stricter
    // than the reader, since that accepts any order and skips unknown columns.
    EXPECT_EQ(SplitTableText(read("markers.csv")).front(), names);
    for (const SpreadsheetContentMetadata& marker : *markers) {
        EXPECT_FALSE(marker.ImageTargetURL.empty()) << marker.Number;
        EXPECT_EQ(marker.Version, 1) << marker.Number;
        bool known = false;
        for (const CategoryMetadata& category : *categories) {
            // Searches the category list for the marker's category, because a marker pointing at
            // an unlisted ID would not be rejected by the reader.
            known = known || category.ID == marker.CategoryID;
        }
        EXPECT_TRUE(known) << "marker " << marker.Number << " has no category";
    }
}

// ---- field tables ------------------------------------------------------------------------------

template <class R>
std::vector<std::string> FieldNames() {
    // Gathers the names by visiting the type's field table, in the order in which the table lists
    // them.
    std::vector<std::string> names;
    ForEachFieldOf<R>([&names](const auto& field) { names.emplace_back(field.name); });
    return names;
}

TEST(RecordFieldsTest, ListEveryFieldInOrder) {
    // Written out by hand instead of derived from the table, so that a renamed, moved or dropped
    // field fails here. These names are also the exact headers that a sheet must use, so changing
    // one changes which sheets can be read.
    const std::vector<std::string> markerFields = {"Number",
                                                   "ImageTargetName",
                                                   "ImageTargetURL",
                                                   "ContentType",
                                                   "ImageURL",
                                                   "ImageMaterial",
                                                   "ImageScale",
                                                   "ImageOrientation",
                                                   "ImagePositionX",
                                                   "ImagePositionY",
                                                   "ImagePositionZ",
                                                   "ImageLookAt",
                                                   "ImageType",
                                                   "ImageCylinderRadius",
                                                   "ImageCylinderBlendAngle",
                                                   "AudioURL",
                                                   "AudioVolume",
                                                   "VideoURL",
                                                   "VideoMaterial",
                                                   "VideoScale",
                                                   "VideoOrientation",
                                                   "VideoPositionX",
                                                   "VideoPositionY",
                                                   "VideoPositionZ",
                                                   "VideoLookAt",
                                                   "VideoType",
                                                   "VideoCylinderRadius",
                                                   "VideoCylinderBlendAngle",
                                                   "AssetBundleURL",
                                                   "AssetScaleX",
                                                   "AssetScaleY",
                                                   "AssetScaleZ",
                                                   "AssetOrientationX",
                                                   "AssetOrientationY",
                                                   "AssetOrientationZ",
                                                   "AssetPositionX",
                                                   "AssetPositionY",
                                                   "AssetPositionZ",
                                                   "AssetLookAt",
                                                   "Link",
                                                   "Version",
                                                   "CategoryID"};
    const std::vector<std::string> categoryFields = {
        "ID", "Category", "Description", "ImageURL", "DownloadButtonName", "URLButtonName", "URL"};
    // Checked at compile time, so adding a field without updating the lists stops the build.
    static_assert(kFieldCount<SpreadsheetContentMetadata> == 42);
    static_assert(kFieldCount<CategoryMetadata> == 7);
    EXPECT_EQ(FieldNames<SpreadsheetContentMetadata>(), markerFields);
    EXPECT_EQ(FieldNames<CategoryMetadata>(), categoryFields);
}

TEST(RecordFieldsTest, VisitorReachesEachMemberOnce) {
    // Writing each field's position through the visitor and reading it back by name catches a table
    // entry that points at the wrong member.
    SpreadsheetContentMetadata marker;
    // Counts visited fields from 0 and so equals a field's index in the table.
    int position = 0;
    ForEachField(marker, [&position](std::string_view name, auto& member) {
        using T = std::decay_t<decltype(member)>;
        // Text members receive their own name and numbers their position. Booleans can take just
        // true, so they show that a member was reached but not which of them it was.
        if constexpr (std::is_same_v<T, std::string>) {
            member = std::string(name);
        } else if constexpr (std::is_same_v<T, bool>) {
            member = true;
        } else {
            member = static_cast<T>(position);
        }
        // Advances for text and boolean fields too; otherwise the numbers would no longer match
        // the table positions.
        ++position;
    });
    EXPECT_EQ(marker.Number, 0);
    EXPECT_EQ(marker.ImageTargetURL, "ImageTargetURL");
    // ImageScale is the seventh entry, so its index is 6. The indexes below follow in the same
    // way, up to CategoryID as the last of 42 at 41.
    EXPECT_EQ(marker.ImageScale, 6.0F);
    EXPECT_EQ(marker.ImagePositionZ, 10.0F);
    EXPECT_TRUE(marker.ImageLookAt);
    EXPECT_EQ(marker.VideoCylinderBlendAngle, 27);
    EXPECT_EQ(marker.AssetScaleZ, 31.0F);
    EXPECT_EQ(marker.AssetOrientationY, 33);
    EXPECT_EQ(marker.AssetPositionX, 35.0F);
    EXPECT_EQ(marker.Link, "Link");
    EXPECT_EQ(marker.Version, 40);
    EXPECT_EQ(marker.CategoryID, 41);

    // Field by field, the visited values are the record's own.
    std::vector<std::string> texts;
    // Binding to a const reference makes the visitor run on a read-only record, which must hand
    // out const members.
    const SpreadsheetContentMetadata& constMarker = marker;
    ForEachField(constMarker, [&texts](std::string_view, const auto& member) {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
            texts.push_back(member);
        }
    });
    // Twelve of the 42 fields are text. The first and last of them confirm that the visiting order
    // matches the table.
    EXPECT_EQ(texts.size(), 12U);
    EXPECT_EQ(texts.front(), "ImageTargetName");
    EXPECT_EQ(texts.back(), "Link");
}

}  // namespace
}  // namespace sheetlens
