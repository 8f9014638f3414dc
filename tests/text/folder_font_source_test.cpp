// The web page's fonts: a folder with fonts.json, read into the fonts of each script, a fallback for
// single characters, and the text layout drawing every script with them.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portable/fonts/folder_font_source.h"
#include "platform/portable/text/text_layout.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// Each test writes a fonts.json into a temporary folder of its own, opens a FolderFontSource on it
// and checks what the source answers, so the list must be in place before Open. The tests of the
// list itself name fonts that are never created and look only at how entries are read. The tests
// that need real glyphs link system fonts from these paths into the folder first, and the last one
// hands the opened source to a TextLayout.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNotoThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

class FolderFontSourceTest : public ::testing::Test {
  protected:
    // The temporary stream closes at the end of the statement, so the text is on disk before Open
    // reads it. Writing the same name again replaces the earlier content.
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
    // Creating a link does not check its target: on a system without the font the link dangles,
    // and the test fails only later, at the lookup or the glyph check.
    void Link(const char* system, const std::string& name) {
        fs::create_symlink(system, folder.path() / name);
    }
    std::string Path(const std::string& name) const { return folder / name; }

    testing::TempDir folder;
};

TEST_F(FolderFontSourceTest, RefusesAMissingOrMalformedList) {
    struct Case {
        const char* name;
        const char* list;  // nullptr: no fonts.json at all
    };
    // Only the second text fails to parse; the last three are valid JSON of the wrong shape.
    for (const Case& c :
         {Case{"no list", nullptr}, Case{"not JSON", "{ fonts: "}, Case{"no fonts array", "{}"},
          Case{"fonts not an array", R"({"fonts": "DejaVuSans.ttf"})"}, Case{"an array", "[]"}}) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there is no error, so the first round passes here too.
        // Without this, a case with no list would find the one left by the case before it.
        fs::remove(folder / "fonts.json");
        if (c.list != nullptr) {
            Write("fonts.json", c.list);
        }
        const auto source = FolderFontSource::Open(folder.str());
        ASSERT_FALSE(source.ok());
        EXPECT_NE(source.error().find(Path("fonts.json")), std::string::npos) << source.error();
    }
}

TEST_F(FolderFontSourceTest, GivesEachScriptItsListedFontsInOrderAndKeepsToTheFolder) {
    // The first four entries count. The others name a path outside the folder, a subfolder, no
    // file at all or are no object, and each is skipped without making Open fail.
    Write("fonts.json", R"({"fonts": [
        {"file": "Latin.ttf", "scripts": ["Latn", "Cyrl"]},
        {"file": "Cjk.ttc", "index": 2, "scripts": ["Hani", "Kana"]},
        {"file": "MoreLatin.ttf", "scripts": ["Latn"]},
        {"file": "NoScripts.ttf"},
        {"file": "../Outside.ttf", "scripts": ["Latn"]},
        {"file": "/etc/Absolute.ttf", "scripts": ["Latn"]},
        {"file": "sub/Deeper.ttf", "scripts": ["Latn"]},
        {"file": "..", "scripts": ["Latn"]},
        {"file": "", "scripts": ["Latn"]},
        {"scripts": ["Latn"]},
        "Bare.ttf"
    ]})");
    auto source = FolderFontSource::Open(folder.str());
    ASSERT_TRUE(source.ok()) << source.error();
    struct Case {
        const char* script;
        std::vector<FontFile> fonts;
    };
    // An entry without "index" gives face 0, and a script nobody lists gives an empty list, not an
    // error.
    const std::vector<Case> cases{
        {"Latn", {{Path("Latin.ttf"), 0}, {Path("MoreLatin.ttf"), 0}}},
        {"Cyrl", {{Path("Latin.ttf"), 0}}},
        {"Kana", {{Path("Cjk.ttc"), 2}}},
        {"Arab", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ((*source)->FontsForScript(c.script), c.fonts);
    }
    // Latin.ttf appears once although it serves two scripts, and NoScripts.ttf appears although no
    // script leads to it.
    const std::vector<FontFile> all{
        {Path("Latin.ttf"), 0}, {Path("Cjk.ttc"), 2}, {Path("MoreLatin.ttf"), 0}, {Path("NoScripts.ttf"), 0}};
    EXPECT_EQ((*source)->Files(), all);
}

TEST_F(FolderFontSourceTest, FindsACharacterInTheFirstListedFontWithItsGlyph) {
    Link(kDejaVu, "DejaVuSans.ttf");
    Link(kNotoThai, "NotoSansThai-Regular.ttf");
    // Missing.ttf comes first but is never created, so the lookup for "A" has to pass over an
    // unreadable font and go on to the next.
    Write("fonts.json", R"({"fonts": [
        {"file": "Missing.ttf", "scripts": ["Latn"]},
        {"file": "DejaVuSans.ttf", "scripts": ["Latn"]},
        {"file": "NotoSansThai-Regular.ttf", "scripts": ["Thai"]}
    ]})");
    auto source = FolderFontSource::Open(folder.str());
    ASSERT_TRUE(source.ok()) << source.error();
    struct Case {
        const char* name;
        char32_t character;
        std::optional<FontFile> font;
    };
    const std::vector<Case> cases{
        {"Latin, in the first readable font", U'A', FontFile{Path("DejaVuSans.ttf"), 0}},
        {"Thai, which DejaVu lacks", U'\u0E01', FontFile{Path("NotoSansThai-Regular.ttf"), 0}},
        {"a Han character no listed font has", U'\u4E00', std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((*source)->FontFor(c.character), c.font);
    }
}

TEST_F(FolderFontSourceTest, TheLayoutDrawsEveryScriptWithTheFolderFonts) {
    Link(kDejaVu, "DejaVuSans.ttf");
    Link(kNotoThai, "NotoSansThai-Regular.ttf");
    Link(kNotoCjk, "NotoSansCJK-Regular.ttc");
    // No entry lists Hebrew, so the Hebrew word below gets its glyphs only if the layout finds a
    // font by character instead of by script.
    Write("fonts.json", R"({"fonts": [
        {"file": "DejaVuSans.ttf", "scripts": ["Latn", "Grek", "Cyrl", "Zyyy"]},
        {"file": "NotoSansThai-Regular.ttf", "scripts": ["Thai"]},
        {"file": "NotoSansCJK-Regular.ttc", "scripts": ["Hani", "Hira", "Kana", "Hang"]}
    ]})");
    auto source = FolderFontSource::Open(folder.str());
    ASSERT_TRUE(source.ok()) << source.error();
    // The source is moved into the layout, so `source` must not be used after this line.
    TextLayout layout{std::move(*source)};
    for (const char* text :
         {"Ünïcödé Σφάλμα Ошибка", "พิพิธภัณฑ์", "カテゴリー 日本の美術", "한국 미술", "שלום"}) {
        SCOPED_TRACE(text);
        TextBox box;
        box.size = 20;
        // Wide enough that no text wraps.
        box.width = 1e6F;
        box.height = 1000;
        LaidOutText out;
        layout.Lay(text, box, out);
        // With no glyphs at all the loop below would pass without checking anything.
        ASSERT_FALSE(out.glyphs.empty());
        for (const PlacedGlyph& glyph : out.glyphs) {
            // Glyph 0 is the font's "missing character" glyph.
            EXPECT_NE(glyph.glyph, 0U) << "a character without a glyph";
        }
    }
}

}  // namespace
}  // namespace sheetlens
