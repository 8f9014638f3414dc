#pragma once

// The debug log: informational and error lines, fanned out to sinks. Lines carry the system's own
// texts, colour mark-up included; sinks decide how to show them.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace sheetlens {

enum class LogLevel : std::uint8_t { Info, Error };

struct LogLine {
    LogLevel level = LogLevel::Info;
    std::string text;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void Write(const LogLine& line) = 0;
};

class Log {
  public:
    void Info(std::string_view text) { Write(LogLevel::Info, text); }
    void Error(std::string_view text) { Write(LogLevel::Error, text); }

    template <class... Args>
    void Info(fmt::format_string<Args...> format, Args&&... args) {
        Write(LogLevel::Info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void Error(fmt::format_string<Args...> format, Args&&... args) {
        Write(LogLevel::Error, fmt::format(format, std::forward<Args>(args)...));
    }

    void Write(LogLevel level, std::string_view text);

    // The log shares ownership of its sinks so a test can keep reading a capture after the engine ends.
    void AddSink(std::shared_ptr<LogSink> sink);
    void RemoveSink(const LogSink* sink);

  private:
    std::vector<std::shared_ptr<LogSink>> m_sinks;
};

// Info lines to standard output, error lines to standard error, each prefixed with its level.
class ConsoleLogSink final : public LogSink {
  public:
    void Write(const LogLine& line) override;
};

// Appends every line to a file, flushed per line so a crash keeps what was logged.
class FileLogSink final : public LogSink {
  public:
    explicit FileLogSink(const std::string& path);
    ~FileLogSink() override;
    FileLogSink(const FileLogSink&) = delete;
    FileLogSink& operator=(const FileLogSink&) = delete;

    bool ok() const { return m_file != nullptr; }
    void Write(const LogLine& line) override;

  private:
    std::FILE* m_file = nullptr;
};

// Keeps every line in memory, for tests to assert on.
class MemoryLogSink final : public LogSink {
  public:
    void Write(const LogLine& line) override;

    std::vector<LogLine> Lines() const;
    std::vector<std::string> Texts() const;
    // Lines equal to `text`.
    int Count(std::string_view text) const;
    bool Contains(std::string_view text) const { return Count(text) > 0; }
    // Lines that contain `fragment`.
    int CountContaining(std::string_view fragment) const;
    // Index of the first line equal to `text` at or after `from`, or -1.
    int IndexOf(std::string_view text, int from = 0) const;
    void Clear();

  private:
    std::vector<LogLine> m_lines;
};

}  // namespace sheetlens
