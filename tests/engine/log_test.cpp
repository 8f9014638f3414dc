/*
 * Checks how log lines reach their sinks and what becomes of the mark-up in them. The memory and
 * file sinks keep a line's tags as written, while the stream sink strips them and parts errors
 * from other lines. The text functions are run over a table of inputs, and the choice of colour is
 * tried on a real pseudo-terminal, a pipe and a string stream under several values of NO_COLOR.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/log.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

TEST(LogTest, EverySinkGetsEveryLineWithItsLevel) {
    testing::TempDir dir;
    Log log;
    auto memory = std::make_shared<MemoryLogSink>();
    auto file = std::make_shared<FileLogSink>(dir / "debug.log");
    ASSERT_TRUE(file->ok());
    log.AddSink(memory);
    log.AddSink(file);

    log.Info("<color=red> Unload All </color>");
    log.Error("Markers Amount: {}", 0);

    const auto lines = memory->Lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].text, "<color=red> Unload All </color>");
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    // The position counts from zero, and the text is matched with its placeholder already filled
    // in.
    EXPECT_EQ(memory->IndexOf("Markers Amount: 0"), 1);

    // The sink is still alive and holds the file, so this passes only if lines reach the file
    // without waiting for the sink to go away.
    std::ifstream in(dir / "debug.log");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "[info] <color=red> Unload All </color>\n[error] Markers Amount: 0\n");

    // The log drops its share of the sink, but the test's own pointer keeps it alive for the check
    // below.
    log.RemoveSink(memory.get());
    log.Info("after");
    EXPECT_FALSE(memory->Contains("after"));
}

TEST(LogTextTest, MarkUpGoesOrTurnsIntoTerminalColours) {
    struct Case {
        std::string text;
        std::string plain;
        std::string coloured;
    };
    // Codes 31, 32 and 1 start red, green and bold, and 0 resets. Italic, underline and size tags
    // vanish without a code. A closing colour tag writes the reset even when its opening colour
    // was unknown, so "hex" ends in one.
    const Case cases[] = {
        {"<color=red> CACHE DELETED </color>", " CACHE DELETED ", "\x1b[31m CACHE DELETED \x1b[0m"},
        {"<color=green>Trackers download completed.</color>", "Trackers download completed.",
         "\x1b[32mTrackers download completed.\x1b[0m"},
        {"<color=red>TRACKER RECOGNIZED:</color>Moon", "TRACKER RECOGNIZED:Moon",
         "\x1b[31mTRACKER RECOGNIZED:\x1b[0mMoon"},
        {"<b>bold</b> <i>x</i> <u>u</u> <size=20>big</size>", "bold x u big", "\x1b[1mbold\x1b[0m x u big"},
        // A colour that is not known stays plain; an unclosed colour is closed at the end of the line.
        {"<color=#ff0000>hex</color>", "hex", "hex\x1b[0m"},
        {"<color=red>open", "open", "\x1b[31mopen\x1b[0m"},
        // Not mark-up: left as it was.
        {"1 < 2 and <tag> and <b=1> and <color> and a <", "1 < 2 and <tag> and <b=1> and <color> and a <",
         "1 < 2 and <tag> and <b=1> and <color> and a <"},
        {"a \x1b[31m stays", "a \x1b[31m stays", "a \x1b[31m stays"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlainLogText(c.text), c.plain) << c.text;
        // With colour off, the terminal text must equal the plain text.
        EXPECT_EQ(TerminalLogText(c.text, false), c.plain) << c.text;
        EXPECT_EQ(TerminalLogText(c.text, true), c.coloured) << c.text;
    }
}

TEST(LogTextTest, ColourOnlyOnATerminalAndNeverWithNoColor) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const int follower = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Copied into a string because the pointer from getenv may not outlive the setenv and unsetenv
    // calls below.
    const std::optional<std::string> old =
        std::getenv("NO_COLOR") ? std::optional<std::string>(std::getenv("NO_COLOR")) : std::nullopt;
    struct Case {
        std::optional<std::string> noColor;
        bool terminalColours;
    };
    // An empty value counts as unset; a non-empty one turns colour off, even "0".
    const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"0", false}};
    for (const Case& c : cases) {
        c.noColor ? setenv("NO_COLOR", c.noColor->c_str(), 1) : unsetenv("NO_COLOR");
        EXPECT_EQ(WantsColour(follower), c.terminalColours) << c.noColor.value_or("(unset)");
        EXPECT_FALSE(WantsColour(pipeEnds[1])) << c.noColor.value_or("(unset)");
    }
    // The environment belongs to the whole process, so the old value is put back for the tests
    // that follow.
    old ? setenv("NO_COLOR", old->c_str(), 1) : unsetenv("NO_COLOR");
    std::ostringstream stream;
    EXPECT_FALSE(WantsColour(stream));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(follower);
    close(terminal);
}

// The info line goes to the first stream and the error to the second, with no level prefix and, as
// neither is a terminal, no colour codes.
TEST(LogTextTest, AStreamSinkEchoesPlainLinesWhereTheyBelong) {
    std::ostringstream out;
    std::ostringstream err;
    Log log;
    log.AddSink(std::make_shared<StreamLogSink>(out, err));
    log.Info("<color=red> Unload All </color>");
    log.Error("<b>failed</b>");
    EXPECT_EQ(out.str(), " Unload All \n");
    EXPECT_EQ(err.str(), "failed\n");
}

}  // namespace
}  // namespace sheetlens
