#pragma once

// The debug log: informational and error lines, fanned out to sinks. Lines carry the system's own
// texts, colour mark-up included; sinks decide how to show them.

#include <cstdio>
#include <iosfwd>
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

// `text` without its mark-up: <color=NAME>, <b>, <i>, <u>, <size=N> and their closing tags. Anything
// else between angle brackets stays.
std::string PlainLogText(std::string_view text);
// `text` for a terminal: with `colour`, the mark-up's colours and bold as ANSI escapes (a colour it does
// not know stays plain); without, PlainLogText.
std::string TerminalLogText(std::string_view text, bool colour);
// Whether to colour what goes to file descriptor `fd`: only a terminal, and never when NO_COLOR is set
// to anything but the empty string.
bool WantsColour(int fd);
// WantsColour for std::cout and std::cerr; false for any other stream (a file, a string, a test).
bool WantsColour(const std::ostream& stream);

// Info lines to standard output, error lines to standard error, each prefixed with its level; colour
// only where WantsColour says so.
class ConsoleLogSink final : public LogSink {
  public:
    ConsoleLogSink();
    void Write(const LogLine& line) override;

  private:
    bool m_outColour = false;
    bool m_errColour = false;
};

// Info lines to `out`, error lines to `err`, as plain text (colour where WantsColour says so): the log
// echoed to a command's user. The streams must outlive the sink.
class StreamLogSink final : public LogSink {
  public:
    StreamLogSink(std::ostream& out, std::ostream& err);
    void Write(const LogLine& line) override;

  private:
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_outColour = false;
    bool m_errColour = false;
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
