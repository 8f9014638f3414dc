/*
 * Runs whole command lines and checks the three things a caller sees: exit code, standard output
 * and error output. The help and usage tests loop over the command table itself, so a command
 * added there is covered without a new case. The others cover wrong arguments, option spelling,
 * the choice of settings file and the log's plain text. Tests that need files write them to a
 * temporary directory first, and the one about the default settings file sets the environment
 * variables before it runs a command.
 */
#include "commands.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_run.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::CommandRun;

// Takes the arguments without the program name; an empty list is the bare call.
CommandRun Sheetlens(const std::vector<std::string>& args) {
    return testing::RunInProcess(args);
}

using testing::ScopedEnv;

// An unknown name yields a readable text instead of a null access, so a wrong command name in a
// case shows up in the failed comparison.
std::string UsageOf(std::string_view name) {
    for (const Command* command : Commands()) {
        if (command->name == name) {
            return std::string(command->usage);
        }
    }
    return "no command " + std::string(name);
}

TEST(CommandTable, HelpListsEveryCommandWithItsSummary) {
    const CommandRun help = Sheetlens({"--help"});
    ASSERT_EQ(help.code, kExitOk);
    EXPECT_THAT(help.out, StartsWith("usage: sheetlens COMMAND [ARGS]\n"));
    // The two spaces on both sides of the name keep it from matching inside another word, and the
    // line break after the summary shows that it is printed to its end.
    for (const Command* command : Commands()) {
        EXPECT_THAT(help.out, HasSubstr("  " + std::string(command->name) + "  ")) << command->name;
        EXPECT_THAT(help.out, HasSubstr(std::string(command->summary) + "\n")) << command->name;
    }
    // Without a command the same help goes to the error output with the usage exit code, because
    // nothing was asked for. An unknown command gets its own line and a blank one before it.
    const CommandRun bare = Sheetlens({});
    EXPECT_EQ(bare.code, kExitUsage);
    EXPECT_EQ(bare.err, help.out);
    const CommandRun unknown = Sheetlens({"paint"});
    EXPECT_EQ(unknown.code, kExitUsage);
    EXPECT_THAT(unknown.err, StartsWith("sheetlens: unknown command 'paint'\n\n" + help.out));
}

TEST(CommandTable, EveryCommandAnswersHelpWithItsUsage) {
    for (const Command* command : Commands()) {
        const std::string name(command->name);
        EXPECT_THAT(command->usage, StartsWith("usage: sheetlens " + name + " ")) << name;
        // Five spellings have to give identical output and exit code 0. The usage goes to standard
        // output, since help that was asked for is not an error.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {name, "--help"}, {name, "-h"}, {name, "help"}, {"help", name}, {"--help", name}}) {
            const CommandRun run = Sheetlens(args);
            EXPECT_EQ(run.code, kExitOk) << ::testing::PrintToString(args) << run.err;
            EXPECT_EQ(run.out, command->usage) << ::testing::PrintToString(args);
            EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
        }
    }
}

TEST(CommandTable, UsageErrorsNameTheProblemThenShowTheUsage) {
    testing::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // The files named here are not created by the test, so arguments are judged before files are
    // opened. Some rows sit on an edge: 65 jobs is one above the limit, a scale of 0 is not
    // positive, nan can be read as a number but is refused, and 3x must not be read as 3. In the
    // last row 0 is the camera's value, which leaves no target.
    const Case cases[] = {
        {{"catalog", "markers", "t.csv", "--bogus"}, "unknown option '--bogus'"},
        {{"catalog", "markers", "t.csv", "extra.csv"}, "unexpected argument 'extra.csv'"},
        {{"catalog", "markers", "t.csv", "--locale"}, "--locale needs a value"},
        {{"lint", "--markers", "m.csv", "--categories", "c.csv", "--jobs=65"},
         "--jobs needs a whole number from 1 to 64"},
        {{"lint", "--markers", "m.csv", "--categories", "c.csv", "--timeout", "nan"},
         "--timeout needs a positive number of seconds"},
        {{"lint", "--settings", "s.json", "--markers", "m.csv"},
         "give either --settings or both --markers and --categories"},
        {{"view", "--synthetic", "--camera"}, "--camera needs a value"},
        {{"view", "extra"}, "unexpected argument 'extra'"},
        {{"run", "--script", "s.script"},
         "runs are headless (--headless); 'sheetlens view' opens the viewer in a window"},
        {{"run", "--headless"}, "--script FILE is required"},
        {{"demo", "--samples"}, "--samples needs a value"},
        {{"target"}, "build or rate?"},
        {{"target", "build", "p.png", "out", "--scale", "0"}, "--scale needs a positive number, not '0'"},
        {{"target", "rate", "a.png", "b.png"}, "rate needs exactly one PICTURE"},
        {{"reset", "--settings=s.json", "--data", "d"}, "unknown option '--data'"},
        {{"track", "v.avi", "t.png", "--frames", "3x"}, "--frames needs a whole number, not '3x'"},
        {{"track", "v.avi", "t.png", "--frames=-1"}, "--frames needs a whole number, not '-1'"},
        {{"track", "--camera", "0"}, "track needs at least one TARGET"},
    };
    for (const Case& c : cases) {
        const CommandRun run = Sheetlens(c.args);
        EXPECT_EQ(run.code, kExitUsage) << ::testing::PrintToString(c.args);
        // The whole error text is compared: command, problem, a blank line, then the usage. The
        // first argument therefore has to be the command's name.
        EXPECT_EQ(run.err, "sheetlens " + c.args[0] + ": " + c.problem + "\n\n" + UsageOf(c.args[0]))
            << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
    }
}

TEST(CommandTable, OptionValuesReadTheSameJoinedByEqualsAndTheLastOfARepeatWins) {
    testing::TempDir dir;
    // The cell 0,5 has no point: its value depends on the number format in force.
    std::ofstream(dir / "markers.csv") << "Number,ImageTargetName,ImageScale\n1,Moon,\"0,5\"\n";
    // Reads back the scale of the single row. A failed run gives -1.0, which matches none of the
    // expected values, and its output is not parsed as JSON.
    const auto scale = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"catalog", "markers", dir / "markers.csv"};
        args.insert(args.end(), options.begin(), options.end());
        const CommandRun run = Sheetlens(args);
        EXPECT_EQ(run.code, kExitOk) << run.err;
        return run.code == kExitOk ? nlohmann::json::parse(run.out)["ImageScale"].get<double>() : -1.0;
    };
    // German format reads the comma as the decimal sign, so 0,5 is 0.5; US format takes it as a
    // group separator and reads 05, which is 5. The result therefore tells which option won.
    EXPECT_EQ(scale({"--locale", "de-DE"}), 0.5);
    EXPECT_EQ(scale({"--locale=de-DE"}), 0.5);
    EXPECT_EQ(scale({"--locale", "de-DE", "--locale", "en-US"}), 5.0);
    EXPECT_EQ(scale({"--locale=en-US", "--locale=de-DE"}), 0.5);
}

TEST(CommandTable, AnUnreadableSettingsFileStopsEveryCommandThatReadsOne) {
    testing::TempDir dir;
    std::ofstream(dir / "s.script") << "frames 1\n";
    std::ofstream(dir / "broken.json") << "{\"app\": ";
    // One file does not exist and the other breaks off in the middle. Both have to end as a
    // failure that names the file, not as a usage error. The script exists and is valid, so the
    // settings are the sole cause.
    for (const std::string& file : {dir / "missing.json", dir / "broken.json"}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"reset", "--settings", file},
                 {"run", "--headless", "--settings", file, "--script", dir / "s.script"},
                 {"view", "--settings", file}}) {
            const CommandRun run = Sheetlens(args);
            EXPECT_EQ(run.code, kExitFailure) << ::testing::PrintToString(args);
            EXPECT_THAT(run.err, StartsWith("settings: ")) << ::testing::PrintToString(args);
            EXPECT_THAT(run.err, HasSubstr(file)) << ::testing::PrintToString(args);
        }
    }
}

TEST(CommandTable, WithoutSettingsTheDefaultFileUnderTheConfigHomeIsRead) {
    testing::TempDir dir;
    // Each settings file names a different data directory, and reset prints that directory, so its
    // output shows which file was read.
    const auto settingsNaming = [&](const std::string& data) {
        return R"({"app": {"network": "off", "dataDirectory": ")" + (dir / data) + R"("}})";
    };
    std::filesystem::create_directories(dir / "config/sheetlens");
    std::filesystem::create_directories(dir / "home/.config/sheetlens");
    std::ofstream(dir / "config/sheetlens/settings.json") << settingsNaming("from-config-home");
    std::ofstream(dir / "home/.config/sheetlens/settings.json") << settingsNaming("from-home");
    std::ofstream(dir / "given.json") << settingsNaming("given");
    struct Case {
        // Without a value the variable is unset. An empty value and a relative path have to act
        // the same way and lead to the .config directory under HOME.
        std::optional<std::string> configHome;
        std::vector<std::string> args;
        std::string data;  // the data directory reset names
    };
    const Case cases[] = {
        {dir / "config", {"reset"}, "from-config-home"},
        {dir / "config", {"reset", "--settings", dir / "given.json"}, "given"},
        {std::nullopt, {"reset"}, "from-home"},
        {"", {"reset"}, "from-home"},
        {"relative/config", {"reset"}, "from-home"},
    };
    ScopedEnv home("HOME", dir / "home");
    for (const Case& c : cases) {
        // Created anew for each case, so one case's value does not carry over into the next, while
        // HOME stays the same throughout.
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        const CommandRun run = Sheetlens(c.args);
        EXPECT_EQ(run.code, kExitOk) << c.configHome.value_or("(unset)") << run.err;
        EXPECT_THAT(run.out, HasSubstr("The preferences of " + (dir / c.data) + " are empty"))
            << c.configHome.value_or("(unset)");
    }

    // A default file that does not read stops the command as a given one would; a missing one is none.
    ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    // Replaces the good file with one that breaks off; the temporary stream closes at the end of
    // the statement, so the text is on disk before the commands run.
    std::ofstream(dir / "config/sheetlens/settings.json") << "{\"app\": ";
    std::ofstream(dir / "s.script") << "frames 1\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"reset"}, {"run", "--headless", "--script", dir / "s.script"}}) {
        const CommandRun run = Sheetlens(args);
        EXPECT_EQ(run.code, kExitFailure) << ::testing::PrintToString(args);
        EXPECT_EQ(run.err,
                  "settings: " + (dir / "config/sheetlens/settings.json") + " is not a JSON object\n")
            << ::testing::PrintToString(args);
    }
    // Lint reports the same broken file with its own exit code, rejected instead of failure.
    const CommandRun lint = Sheetlens({"lint", "--offline"});
    EXPECT_EQ(lint.code, kExitRejected);
    EXPECT_THAT(lint.err, HasSubstr((dir / "config/sheetlens/settings.json")));
    std::filesystem::remove(dir / "config/sheetlens/settings.json");
    // The file under HOME still exists but is not used, because XDG_CONFIG_HOME names an absolute
    // directory. With no settings and no tables given, lint is left with a usage error.
    EXPECT_EQ(Sheetlens({"lint", "--offline"}).code, kExitUsage) << "no default file: no settings";
}

TEST(CommandTable, TheLogReachesTheTerminalWithoutItsMarkUp) {
    testing::TempDir dir;
    std::ofstream(dir / "settings.json") << R"({"app": {"dataDirectory": ")" << dir / "data"
                                         << R"("}})";
    const CommandRun run = Sheetlens({"reset", "--settings", dir / "settings.json"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    // The message keeps its inner spaces while the mark-up around it is gone: neither a tag's
    // angle bracket nor the escape character that starts terminal colour codes may appear in the
    // output.
    EXPECT_THAT(run.out, StartsWith(" CACHE DELETED \n"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("<")));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("\x1b")));
}

}  // namespace
}  // namespace sheetlens
