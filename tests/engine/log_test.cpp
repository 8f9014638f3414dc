/*
 * Checks that a log hands each line, formatted and tagged with its level, to every sink added to
 * it, and that a removed sink gets no more.
 */
#include <fstream>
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
    EXPECT_EQ(memory->IndexOf("Markers Amount: 0"), 1);

    // The file sink is still attached and alive here, so this passes only if its lines reach the
    // file without it being closed first.
    std::ifstream in(dir / "debug.log");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "[info] <color=red> Unload All </color>\n[error] Markers Amount: 0\n");

    log.RemoveSink(memory.get());
    log.Info("after");
    EXPECT_FALSE(memory->Contains("after"));
}

}  // namespace
}  // namespace sheetlens
