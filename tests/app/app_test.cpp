/*
 * Takes settings and scripts from text to effect: JSON is applied to registered component fields
 * or parsed into the app's own settings, and script lines are played against a small scene. The
 * settings half checks either the resulting values or the error text, which has to name the
 * offending setting. The script half parses a script first and plays it once parsing has
 * succeeded, then looks at clicks, operations and the frame count. The script fixtures build their
 * scene in the constructor, so it stands before the first step is played. A last test writes log
 * entries to a file and reads them back.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "script.h"
#include "settings.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Stands in for a configurable component, with text, flag, whole-number and fractional fields. The
// values in the apply test differ from these defaults, so a skipped field shows up: period goes
// from 10 to 3, span from 2 to 0.5.
class Tunable final : public ComponentOf<Tunable> {
  public:
    std::string service;
    bool debug = false;
    int period = 10;
    float span = 2;
    float size = 1;
};

// Builds a new registry on each call, so no test depends on another's registrations. The names
// given here are the ones the JSON has to use, and errors join them with a point, as in
// Tunable.period. The lower bound on size is inclusive: 0.001 is accepted below, while 0 and -2
// are refused.
SettingsRegistry Registry() {
    SettingsRegistry registry;
    registry.Register<Tunable>("Tunable")
        .Field("service", &Tunable::service)
        .Field("debug", &Tunable::debug)
        .Field("period", &Tunable::period)
        .Field("span", &Tunable::span)
        .Field("size", &Tunable::size, {.min = 0.001});
    return registry;
}

class SettingsTest : public testing::EngineTest {};

// Applying has to reach components on templates as well as those on scene objects, so the same
// values are checked on one of each.
TEST_F(SettingsTest, AppliesEverySectionToEveryInstanceIncludingTemplates) {
    auto& live = engine.CreateObject("a").AddComponent<Tunable>();
    auto& shelved = engine.CreateTemplate("t").AddComponent<Tunable>();
    // The app section is read by ParseAppSettings from the same JSON root, so the registry has to
    // pass over it instead of reporting an unknown component.
    const auto settings = nlohmann::json::parse(
        R"({"Tunable": {"service": "http://127.0.0.1:8000", "debug": true, "period": 3, "span": 0.5},
            "app": {"network": "off"}})");
    ASSERT_TRUE(Registry().Apply(settings, engine).ok());
    for (const Tunable* t : {&live, &shelved}) {
        EXPECT_EQ(t->service, "http://127.0.0.1:8000");
        EXPECT_TRUE(t->debug);
        EXPECT_EQ(t->period, 3);
        EXPECT_FLOAT_EQ(t->span, 0.5F);
    }
}

TEST_F(SettingsTest, UnknownNamesAndWrongTypesAreErrorsThatNameThem) {
    engine.CreateObject("a").AddComponent<Tunable>();
    // Pairs a faulty text with the name its error has to contain. The first two rows use unknown
    // names. The next three break a field's type: 1 is not taken for true, 1.5 is not cut to a
    // whole number, and false is not text. The last puts a number where a section's object
    // belongs.
    const struct {
        const char* settings;
        const char* named;
    } cases[] = {
        {R"({"Nope": {}})", "'Nope'"},
        {R"({"Tunable": {"colour": 1}})", "'Tunable.colour'"},
        {R"({"Tunable": {"debug": 1}})", "Tunable.debug"},
        {R"({"Tunable": {"period": 1.5}})", "Tunable.period"},
        {R"({"Tunable": {"service": false}})", "Tunable.service"},
        {R"({"Tunable": 3})", "'Tunable'"},
    };
    for (const auto& c : cases) {
        const Status status = Registry().Apply(nlohmann::json::parse(c.settings), engine);
        ASSERT_FALSE(status.ok()) << c.settings;
        EXPECT_NE(status.error().find(c.named), std::string::npos) << status.error();
        // Checked without any scene, the same error.
        const Status checked = Registry().Check(nlohmann::json::parse(c.settings));
        ASSERT_FALSE(checked.ok()) << c.settings;
        // Check gets no engine, so comparing the whole texts ties it to Apply: a message worded
        // differently in one of them fails here.
        EXPECT_EQ(checked.error(), status.error());
    }
    EXPECT_TRUE(Registry().Check(nlohmann::json::parse(R"({"Tunable": {"period": 3}, "app": {}})")).ok());
}

TEST_F(SettingsTest, NumbersOutsideTheirFieldsRangeAreRefusedNotWrapped) {
    engine.CreateObject("a").AddComponent<Tunable>();
    // The first three do not fit a 32-bit int: narrowed silently, 18446744073709551615 would
    // become -1 and 2147483648 would become -2147483648. A float ends near 3.4e38, so 1e39 would
    // turn into infinity. The two sizes fit a float but lie below the field's own minimum of
    // 0.001.
    for (const char* settings : {
             R"({"Tunable": {"period": 18446744073709551615}})",
             R"({"Tunable": {"period": 2147483648}})",
             R"({"Tunable": {"period": -2147483649}})",
             R"({"Tunable": {"span": 1e39}})",
             R"({"Tunable": {"span": -1e39}})",
             R"({"Tunable": {"size": -2}})",
             R"({"Tunable": {"size": 0}})",
         }) {
        const Status status = Registry().Apply(nlohmann::json::parse(settings), engine);
        ASSERT_FALSE(status.ok()) << settings;
        EXPECT_NE(status.error().find("Tunable."), std::string::npos) << status.error();
        EXPECT_FALSE(Registry().Check(nlohmann::json::parse(settings)).ok()) << settings;
    }
    // The outermost values that still fit have to pass: the largest int, a span just under the
    // float's limit, and a size exactly at its minimum.
    const auto edges =
        nlohmann::json::parse(R"({"Tunable": {"period": 2147483647, "span": 3.4e38, "size": 0.001}})");
    EXPECT_TRUE(Registry().Apply(edges, engine).ok());
}

// The limit is 64 levels, counting the outer object. This text has 70,001 and has to end in an
// error message; a parser that calls itself once per level could run out of stack on it.
TEST(SettingsFileTest, NestingBeyondTheLimitIsAnErrorNotACrash) {
    const std::string deep = "{\"app\": " + std::string(70'000, '[') + std::string(70'000, ']') + "}";
    const auto refused = ParseSettingsText(deep, "deep.json");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("deeper than 64 levels"), std::string::npos) << refused.error();

    testing::TempDir dir;
    std::ofstream(dir / "deep.json") << deep;
    // The limit has to hold for the file reader as well as for the text parser.
    EXPECT_FALSE(ReadSettingsFile(dir / "deep.json").ok());
    // Brackets inside texts do not count, and the limit itself is allowed.
    const std::string atLimit = std::string(63, '[') + "{\"a\": \"[[[[\\\"[[\"}" + std::string(63, ']');
    // 63 brackets and one brace make exactly 64 levels. The text value holds six more brackets,
    // and its escaped quote does not end it; counted as nesting, they would give 70 and a depth
    // error. The refusal comes from the outermost value being an array, so the next check makes
    // sure that depth is not mentioned.
    EXPECT_FALSE(ParseSettingsText(atLimit, "x").ok());  // an array, not an object
    EXPECT_EQ(ParseSettingsText(atLimit, "x").error().find("deeper"), std::string::npos);
    // Here the object takes one level and the arrays 63, so this text also reaches 64 and is
    // accepted.
    EXPECT_TRUE(ParseSettingsText("{\"a\": " + std::string(63, '[') + std::string(63, ']') + "}", "x").ok());
}

TEST(AppSettingsTest, ReadsTheAppSectionAndRefusesUnknownSettings) {
    auto app = ParseAppSettings(nlohmann::json::parse(
        R"({"app": {"dataDirectory": "/tmp/x", "network": "on", "platform": "Android"}})"));
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app->recipe.dataDirectory, "/tmp/x");
    EXPECT_EQ(app->recipe.network, NetworkMode::On);
    // The platform setting ends up as the recipe's identity.
    EXPECT_EQ(app->recipe.identity, "Android");
    // Without a seed in the settings the optional stays empty, which is distinct from a seed of
    // zero.
    EXPECT_FALSE(app->randomSeed.has_value());
    // A field of view in the file is a known lens; without one the tracker estimates it.
    EXPECT_FALSE(app->recipe.tracking.fieldOfViewSet);
    const auto lens = ParseAppSettings(nlohmann::json::parse(R"({"app": {"fieldOfView": 47.5}})"));
    ASSERT_TRUE(lens.ok());
    EXPECT_TRUE(lens->recipe.tracking.fieldOfViewSet);
    // 47.5 is exact in a float, so a plain comparison works without a tolerance.
    EXPECT_EQ(lens->recipe.tracking.fieldOfView, 47.5F);
    EXPECT_EQ(ParseAppSettings(nlohmann::json::parse(R"({"app": {"randomSeed": 42}})"))->randomSeed, 42U);
    // The largest 64-bit value has to come back unchanged; a detour through a double would round
    // it up to 2 to the power of 64.
    EXPECT_EQ(ParseAppSettings(nlohmann::json::parse(R"({"app": {"randomSeed": 18446744073709551615}})"))
                  ->randomSeed,
              18446744073709551615U);
    // A seed has to be a whole number that is not negative, and digits in quotes are text, not a
    // number.
    for (const char* seed : {R"(-1)", R"(1.5)", R"("42")"}) {
        EXPECT_FALSE(
            ParseAppSettings(nlohmann::json::parse(std::string(R"({"app": {"randomSeed": )") + seed + "}}"))
                .ok())
            << seed;
    }
    EXPECT_FALSE(ParseAppSettings(nlohmann::json::parse(R"({"app": {"network": "maybe"}})")).ok());
    // Two picture limits are named and the others keep their defaults: 1024 bytes a second as the
    // slowest picture rate, 16 MiB for a table (16 shifted left by 20 bits is 16,777,216) and 4
    // MiB in memory.
    const auto limits = ParseAppSettings(nlohmann::json::parse(
        R"({"app": {"downloadLimits": {"pictures": {"maxBytes": 1000, "timeLimitSeconds": 5}}}})"));
    ASSERT_TRUE(limits.ok()) << limits.error();
    EXPECT_EQ(limits->recipe.downloadLimits.For(DownloadKind::Picture).maxBytes, 1000U);
    EXPECT_EQ(limits->recipe.downloadLimits.For(DownloadKind::Picture).timeLimitSeconds, 5);
    EXPECT_EQ(limits->recipe.downloadLimits.For(DownloadKind::Picture).minBytesPerSecond, 1024);
    EXPECT_EQ(limits->recipe.downloadLimits.For(DownloadKind::Table).maxBytes, 16U << 20);
    EXPECT_EQ(limits->recipe.downloadLimits.maxInMemoryBytes, 4U << 20);
    // Zero is a valid in-memory limit, unlike zero for a picture's maxBytes, which the list below
    // refuses.
    const auto inMemory =
        ParseAppSettings(nlohmann::json::parse(R"({"app": {"downloadLimits": {"maxInMemoryBytes": 0}}})"));
    ASSERT_TRUE(inMemory.ok()) << inMemory.error();
    EXPECT_EQ(inMemory->recipe.downloadLimits.maxInMemoryBytes, 0U);
    // Each entry is a whole downloadLimits object with one fault: a wrong sign, type or size, a
    // zero where a positive value is needed, or an unknown name such as films or video.speed. The
    // text around it opens and closes the two outer objects.
    for (const char* bad :
         {R"({"maxInMemoryBytes": -1})", R"({"maxInMemoryBytes": 1.5})", R"({"maxInMemoryBytes": "4M"})",
          R"({"pictures": {"maxBytes": -1}})", R"({"pictures": {"maxBytes": 0}})",
          R"({"pictures": {"timeLimitSeconds": 1e10}})", R"({"films": {}})",
          R"({"video": {"rateWindowSeconds": 0}})", R"({"video": {"speed": 1}})"}) {
        EXPECT_FALSE(
            ParseAppSettings(nlohmann::json::parse(std::string(R"({"app": {"downloadLimits": )") + bad + "}}",
                                                   nullptr, false))
                .ok())
            << bad;
    }
    const auto unknown = ParseAppSettings(nlohmann::json::parse(R"({"app": {"theme": "dark"}})"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("app.theme"), std::string::npos);
}

TEST(AppSettingsTest, PackageLimitsAreReadWithinTheirRangesAndKeepTheirDefaultsOtherwise) {
    const auto defaults = ParseAppSettings(nlohmann::json::parse(R"({"app": {}})"));
    ASSERT_TRUE(defaults.ok());
    // 256 shifted left by 20 bits is 268,435,456 bytes, or 256 MiB; an empty app section leaves
    // this and the 64 MiB for geometry in place.
    EXPECT_EQ(defaults->recipe.packageLimits.maxTextureBytes, 256U << 20);
    EXPECT_EQ(defaults->recipe.packageLimits.maxGeometryBytes, 64U << 20);
    // Several values sit on the ends of their ranges, which are inclusive: 16384 pixels,
    // 1099511627776 bytes (2 to the power of 40) and 256 levels at the top, 1 byte at the bottom.
    const auto set = ParseAppSettings(nlohmann::json::parse(
        R"({"app": {"packageLimits": {"maxEntries": 10, "maxUnpackedBytes": 1000, "maxArchiveBytes": 2000,
            "maxTextureSide": 16384, "maxTextureBytes": 1099511627776, "maxGeometryBytes": 1,
            "maxJsonDepth": 256}}})"));
    ASSERT_TRUE(set.ok()) << set.error();
    const AssetPackageLimits& limits = set->recipe.packageLimits;
    EXPECT_EQ(limits.maxEntries, 10U);
    EXPECT_EQ(limits.maxUnpackedBytes, 1000U);
    EXPECT_EQ(limits.maxArchiveBytes, 2000U);
    EXPECT_EQ(limits.maxTextureSide, 16384);
    EXPECT_EQ(limits.maxTextureBytes, 1099511627776U);
    EXPECT_EQ(limits.maxGeometryBytes, 1U);
    EXPECT_EQ(limits.maxJsonDepth, 256);
    // Only what is named changes.
    const auto one =
        ParseAppSettings(nlohmann::json::parse(R"({"app": {"packageLimits": {"maxJsonDepth": 8}}})"));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->recipe.packageLimits.maxJsonDepth, 8);
    EXPECT_EQ(one->recipe.packageLimits.maxEntries, 1024U);
    EXPECT_EQ(one->recipe.packageLimits.maxArchiveBytes, 256U << 20);

    // Refusals are compared as whole texts. Those for a bad number give the setting's path, the
    // unit, the range and the value as the JSON has it, with quotes when it is text. Some rows lie
    // just past an end, such as 65536 entries or 257 levels. 18446744073709551615 has to be echoed
    // in full; taken as a signed number it would read -1.
    const std::pair<const char*, const char*> refused[] = {
        {R"([])", "settings: app.packageLimits must be an object"},
        {R"({"maxTextureBytes": 0})",
         "settings: app.packageLimits.maxTextureBytes: expected a whole number of bytes from 1 to "
         "1099511627776, "
         "got 0"},
        {R"({"maxTextureBytes": -1})",
         "settings: app.packageLimits.maxTextureBytes: expected a whole number of bytes from 1 to "
         "1099511627776, "
         "got -1"},
        {R"({"maxGeometryBytes": 1.5})",
         "settings: app.packageLimits.maxGeometryBytes: expected a whole number of bytes from 1 to "
         "1099511627776, "
         "got 1.5"},
        {R"({"maxArchiveBytes": 1099511627777})",
         "settings: app.packageLimits.maxArchiveBytes: expected a whole number of bytes from 1 to "
         "1099511627776, "
         "got 1099511627777"},
        {R"({"maxUnpackedBytes": "256M"})",
         "settings: app.packageLimits.maxUnpackedBytes: expected a whole number of bytes from 1 to "
         "1099511627776, "
         "got \"256M\""},
        {R"({"maxEntries": 65536})",
         "settings: app.packageLimits.maxEntries: expected a whole number of entries from 1 to 65535, got "
         "65536"},
        {R"({"maxTextureSide": 18446744073709551615})",
         "settings: app.packageLimits.maxTextureSide: expected a whole number of pixels from 1 to 16384, got "
         "18446744073709551615"},
        {R"({"maxJsonDepth": 257})",
         "settings: app.packageLimits.maxJsonDepth: expected a whole number of levels from 1 to 256, got "
         "257"},
        {R"({"maxTextures": 1})", "settings: unknown setting 'app.packageLimits.maxTextures'"},
    };
    for (const auto& [bad, text] : refused) {
        const auto parsed = ParseAppSettings(
            nlohmann::json::parse(std::string(R"({"app": {"packageLimits": )") + bad + "}}"));
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_EQ(parsed.error(), text);
    }
}

// Gives the scripts a panel with a button that counts and logs its clicks, and an inactive object
// for the steps that must fail on one or expect one.
class ScriptTest : public testing::EngineTest {
  protected:
    ScriptTest() {
        auto& panel = engine.CreateUiObject("Panel");
        engine.CreateUiObject("RetryButton", &panel).AddComponent<Button>().AddListener([this] {
            ++clicks;
            engine.log().Info("retry pressed");
        });
        engine.CreateUiObject("Hidden").SetActive(false);
    }
    // Turns a parse error into the Status type that a failed step gives, so a test need not care
    // whether a bad line was caught while parsing or while playing. After a parse error no step is
    // played.
    Status Run(std::string_view script) {
        auto steps = ParseScript(script);
        return steps ? runner.Run(*steps) : Status{Error{steps.error()}};
    }
    int clicks = 0;
    // The base fixture is constructed first, so engine and logged exist when the runner receives
    // them.
    ScriptRunner runner{engine, logged};
};

TEST_F(ScriptTest, PlaysEveryStepKindInOrder) {
    int operations = 0;
    // The operation has to be registered before the run, under the exact name the script calls; an
    // unregistered name fails as unknown.
    runner.AddOperation("Panel.Do", [&operations](Engine&) -> Status {
        ++operations;
        return {};
    });
    // Comment and blank lines are passed over. The expect-log line relies on the click above it,
    // whose listener writes that text to the log.
    const Status status = Run(R"(# a comment
frames 3

seconds 0.5
click RetryButton
expect-log retry pressed
expect-no-log nothing like it
expect-active Panel
expect-inactive Hidden
call Panel.Do
)");
    ASSERT_TRUE(status.ok()) << status.error();
    // Three frames come from the first step, which leaves 30 for the half second, or 60 frames a
    // second; the click, expect and call steps add none.
    EXPECT_EQ(engine.time().frameCount, 33U);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(operations, 1);
}

TEST_F(ScriptTest, AFailingStepNamesItsLineAndStopsTheRun) {
    // The reason is a part of the error text. The number rows fail in different ways: many is no
    // number, -1 is negative, and 99999999999999999999 does not fit 64 bits. Seconds end at 86400,
    // one day, which rules out 2e17 and inf; nan is refused too, although it compares false
    // against both bounds.
    const struct {
        const char* script;
        const char* reason;
    } cases[] = {
        {"frames 1\nclick Hidden\nframes 100", "line 2: click Hidden"},
        // A missed click names what could be clicked instead.
        {"click Missing", "no object named 'Missing'; clickable now: RetryButton"},
        {"click Hidden", "'Hidden' is not active, so it cannot be clicked; clickable now: RetryButton"},
        {"expect-log never logged", "line 1"},
        {"expect-active Hidden", "it is inactive"},
        {"call Nobody.Nothing", "unknown operation"},
        {"jump 3", "unknown step 'jump'"},
        {"frames many", "whole number"},
        {"frames -1", "whole number"},
        {"frames 99999999999999999999", "whole number"},
        {"seconds 2e17", "number of seconds from 0 to 86400"},
        {"seconds inf", "number of seconds"},
        {"seconds nan", "number of seconds"},
    };
    for (const auto& c : cases) {
        const Status status = Run(c.script);
        ASSERT_FALSE(status.ok()) << c.script;
        EXPECT_NE(status.error().find(c.reason), std::string::npos) << status.error();
    }
    // The cases share one engine, so its count stays below 100 only if the frames 100 step after
    // the failed click was not played.
    EXPECT_LT(engine.time().frameCount, 100U);
}

// `click` on a canvas presses only what a tap at the button's centre would reach: a button under a
// panel is refused with a message naming the panel, while a button's own face or caption over it does
// not count as a cover, and an item scrolled out of its list is scrolled to first.
class ScriptClickTest : public ScriptTest {
  protected:
    // Lays out three situations on one canvas: a button under a sibling, a button under its own
    // children, and a list too long for its view.
    ScriptClickTest() {
        SceneObject& canvas = engine.CreateUiObject("Canvas");
        canvas.AddComponent<Canvas>();
        // With both anchors on the parent's top-left corner, sizeDelta is the object's full size.
        // Positions are given with y down and negated, because the anchored position counts y
        // upwards.
        const auto place = [this](const char* name, SceneObject* parent, glm::vec2 centre, glm::vec2 size) {
            SceneObject& object = engine.CreateUiObject(name, parent);
            RectTransform& rect = *object.rectTransform();
            rect.anchorMin = rect.anchorMax = glm::vec2(0, 1);  // from the top-left, y down
            rect.SetAnchoredPosition({centre.x, -centre.y});
            rect.sizeDelta = size;
            return &object;
        };
        const auto button = [&](const char* name, SceneObject* parent, glm::vec2 centre) {
            SceneObject* object = place(name, parent, centre, {160, 80});
            object->AddComponent<Button>().AddListener([this, name] { pressed.emplace_back(name); });
            return object;
        };
        // The button is 160 by 80 and the sheet 300 by 300 around the same centre, so the sheet
        // hides it completely. It is created later under the same parent, and so lies on top.
        button("Covered", &canvas, {200, 200});
        place("Sheet", &canvas, {200, 200}, {300, 300})->AddComponent<ImageView>();
        SceneObject* record = button("Record", &canvas, {200, 600});
        // Fill and Caption are as large as the button and centred at 80, 40, the middle of its 160
        // by 80, so they cover all of it. As its children they must not block the click.
        place("Fill", record, {80, 40}, {160, 80})->AddComponent<ImageView>();
        place("Caption", record, {80, 40}, {160, 80})->AddComponent<Label>();

        SceneObject* list = place("List", &canvas, {400, 900}, {400, 200});
        list->AddComponent<LayoutRect>();
        list->AddComponent<ScrollRect>();
        // Twenty items of height 100 need 2000, ten times the list's height of 200, so the first
        // and last cannot be in view together. These two get names of their own to be clicked by.
        for (int i = 0; i < 20; ++i) {
            SceneObject* item = button(i == 0 ? "First" : (i == 19 ? "Last" : "Item"), list, {0, 0});
            item->rectTransform()->sizeDelta = {0, 100};
        }
        // Runs a frame before the first click, so the clicks meet a scene the engine has already
        // updated.
        Step();
    }
    std::vector<std::string> pressed;
};

TEST_F(ScriptClickTest, ACoveredButtonIsRefusedAndNamesWhatCoversIt) {
    const Status covered = Run("click Covered");
    ASSERT_FALSE(covered.ok());
    EXPECT_NE(covered.error().find("'Canvas/Covered' is covered by 'Canvas/Sheet'"), std::string::npos)
        << covered.error();
    EXPECT_TRUE(pressed.empty());

    // The order matters: reaching Last scrolls First out of view, so the final click has to scroll
    // back again.
    const Status played = Run("click Record\nclick Last\nclick First");
    ASSERT_TRUE(played.ok()) << played.error();
    EXPECT_EQ(pressed, (std::vector<std::string>{"Record", "Last", "First"}));
}

// The expected text shows the format: a level letter, a space, then the message on one line. The
// line break inside the first message becomes visible escapes, and a real backslash is doubled so
// that it cannot be mistaken for the start of one.
TEST(ScriptLogFileSinkTest, WritesOneEntryALineWithItsLevelAndEscapes) {
    testing::TempDir dir;
    {
        // The sink lives in its own block, so it is destroyed before the file is read back.
        ScriptLogFileSink sink(dir / "run.log");
        ASSERT_TRUE(sink.ok());
        sink.Write({LogLevel::Info, "Result: a,b\r\nc"});
        sink.Write({LogLevel::Error, "path C:\\data"});
    }
    std::ifstream in(dir / "run.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "I Result: a,b\\r\\nc\nE path C:\\\\data\n");
}

}  // namespace
}  // namespace sheetlens
