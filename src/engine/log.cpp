/*
 * Turns each logged line into one record and hands it to every registered sink, which then prints,
 * stores or drops it on its own. The terminal-facing sinks pass the text through a mark-up scanner
 * that either swaps tags for ANSI escapes or strips them, depending on a colour decision taken
 * when the sink is built. The file and memory sinks keep the text raw, tags included. Nothing here
 * locks, so callers must not log from several threads at once without their own guard.
 */
#include "engine/log.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <ostream>
#include <utility>

namespace sheetlens {

// Sinks run in the order they were added, on the caller's thread. A sink must not add or remove
// sinks from inside its Write, since that would invalidate this loop.
void Log::Write(LogLevel level, std::string_view text) {
    const LogLine line{level, std::string(text)};
    for (const auto& sink : m_sinks) {
        sink->Write(line);
    }
}

// A sink added twice receives every line twice. The pointer must not be null, because Write
// dereferences it unchecked.
void Log::AddSink(std::shared_ptr<LogSink> sink) {
    m_sinks.push_back(std::move(sink));
}

// Matches by address and drops every entry for that sink; an unregistered pointer changes nothing.
void Log::RemoveSink(const LogSink* sink) {
    std::erase_if(m_sinks, [sink](const auto& s) { return s.get() == sink; });
}

namespace {
std::string_view LevelWord(LogLevel level) {
    return level == LogLevel::Error ? "error" : "info";
}
}  // namespace

namespace {

constexpr std::array<std::string_view, 5> kMarkupTags = {"color", "b", "i", "u", "size"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kColours = {{
    {"black", "30"},
    {"red", "31"},
    {"green", "32"},
    {"yellow", "33"},
    {"blue", "34"},
    {"magenta", "35"},
    {"cyan", "36"},
    {"white", "37"},
    {"grey", "90"},
}};

// What the mark-up tag `tag` (between the angle brackets) asks of a terminal: an escape's parameters,
// "" for a tag that only goes, or nullopt when it is not mark-up.
std::optional<std::string_view> TagEscape(std::string_view tag) {
    const bool closing = tag.starts_with('/');
    if (closing) {
        tag.remove_prefix(1);
    }
    // Without '=', the position is npos and the name is the whole tag; "color=red" gives 5, so the
    // name is "color".
    const std::size_t equals = tag.find('=');
    const std::string_view name = tag.substr(0, equals);
    if (std::find(kMarkupTags.begin(), kMarkupTags.end(), name) == kMarkupTags.end()) {
        return std::nullopt;
    }
    // Closing tags take only the name; <b>, <i> and <u> take no value.
    if ((closing || name != "color") && name != "size" && equals != std::string_view::npos) {
        return std::nullopt;
    }
    if (closing) {
        // Code 0 resets all terminal attributes, so closing either tag ends both bold and colour.
        return name == "color" || name == "b" ? std::string_view("0") : std::string_view();
    }
    if (name == "b") {
        return std::string_view("1");
    }
    if (name == "color") {
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view colour = tag.substr(equals + 1);
        // Accepts a quoted value too: "red" in quotes becomes red. The size check keeps a lone
        // quote mark from counting as a pair.
        if (colour.size() >= 2 && colour.front() == '"' && colour.back() == '"') {
            colour = colour.substr(1, colour.size() - 2);
        }
        for (const auto& [known, escape] : kColours) {
            if (colour == known) {
                return escape;
            }
        }
    }
    // Reached by <i>, <u>, <size> and unknown colours: the tag vanishes without an escape.
    return std::string_view();
}

}  // namespace

std::string TerminalLogText(std::string_view text, bool colour) {
    std::string out;
    out.reserve(text.size());
    bool escaped = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('>', open);
        if (close == std::string_view::npos) {
            break;
        }
        const std::optional<std::string_view> escape = TagEscape(text.substr(open + 1, close - open - 1));
        // Only the '<' is copied before scanning resumes, so a real tag further on is still found:
        // in "a < <b>x" the first candidate is " <b", which is rejected, and <b> is matched next.
        if (!escape) {
            out.append(text.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        out.append(text.substr(i, open - i));
        if (colour && !escape->empty()) {
            out += "\x1b[";
            out += *escape;
            out += 'm';
            // Remembers whether the last escape left a style on, so that text with an unclosed tag
            // gets a reset at the end and doesn't tint later output.
            escaped = *escape != "0";
        }
        i = close + 1;
    }
    // Copies what follows the last tag, including a '<' that never closes.
    out.append(text.substr(i));
    if (escaped) {
        out += "\x1b[0m";
    }
    return out;
}

std::string PlainLogText(std::string_view text) {
    return TerminalLogText(text, false);
}

bool WantsColour(int fd) {
    const char* noColour = std::getenv("NO_COLOR");
    return (noColour == nullptr || *noColour == '\0') && ::isatty(fd) == 1;
}

bool WantsColour(const std::ostream& stream) {
    // Streams are told apart by address, so the answer depends on the process's standard
    // descriptors, not on the stream's current buffer.
    if (&stream == &std::cout) {
        return WantsColour(STDOUT_FILENO);
    }
    if (&stream == &std::cerr) {
        return WantsColour(STDERR_FILENO);
    }
    return false;
}

ConsoleLogSink::ConsoleLogSink()
    : m_outColour(WantsColour(STDOUT_FILENO)), m_errColour(WantsColour(STDERR_FILENO)) {}

void ConsoleLogSink::Write(const LogLine& line) {
    const bool error = line.level == LogLevel::Error;
    std::FILE* stream = error ? stderr : stdout;
    fmt::print(stream, "[{}] {}\n", LevelWord(line.level),
               TerminalLogText(line.text, error ? m_errColour : m_outColour));
    // Makes the line appear at once even when output is piped and therefore buffered.
    std::fflush(stream);
}

StreamLogSink::StreamLogSink(std::ostream& out, std::ostream& err)
    : m_out(out), m_err(err), m_outColour(WantsColour(out)), m_errColour(WantsColour(err)) {}

void StreamLogSink::Write(const LogLine& line) {
    const bool error = line.level == LogLevel::Error;
    (error ? m_err : m_out) << TerminalLogText(line.text, error ? m_errColour : m_outColour) << '\n';
}

// Opens for appending, so earlier contents stay. On failure the pointer is null, ok() returns
// false and Write does nothing.
FileLogSink::FileLogSink(const std::string& path) : m_file(std::fopen(path.c_str(), "a")) {}

FileLogSink::~FileLogSink() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void FileLogSink::Write(const LogLine& line) {
    if (m_file == nullptr) {
        return;
    }
    fmt::print(m_file, "[{}] {}\n", LevelWord(line.level), line.text);
    std::fflush(m_file);
}

void MemoryLogSink::Write(const LogLine& line) {
    m_lines.push_back(line);
}

std::vector<LogLine> MemoryLogSink::Lines() const {
    return m_lines;
}

std::vector<std::string> MemoryLogSink::Texts() const {
    std::vector<std::string> texts;
    texts.reserve(m_lines.size());
    for (const auto& line : m_lines) {
        texts.push_back(line.text);
    }
    return texts;
}

// Compares against the stored raw text, so mark-up must be part of `text` to match.
int MemoryLogSink::Count(std::string_view text) const {
    return static_cast<int>(
        std::count_if(m_lines.begin(), m_lines.end(), [text](const LogLine& l) { return l.text == text; }));
}

int MemoryLogSink::CountContaining(std::string_view fragment) const {
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [fragment](const LogLine& l) {
        return l.text.find(fragment) != std::string::npos;
    }));
}

int MemoryLogSink::IndexOf(std::string_view text, int from) const {
    // A negative `from` starts at 0; one past the end finds nothing.
    for (int i = std::max(from, 0); i < static_cast<int>(m_lines.size()); ++i) {
        if (m_lines[static_cast<std::size_t>(i)].text == text) {
            return i;
        }
    }
    return -1;
}

void MemoryLogSink::Clear() {
    m_lines.clear();
}

}  // namespace sheetlens
