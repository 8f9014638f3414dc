/*
 * Turns a log call into one LogLine and hands it to the attached sinks in the order they were
 * added; with no sink the line is dropped. The console and file sinks print it with a level prefix
 * and flush at once. The memory sink stores it for its queries, which scan the stored lines.
 */
#include "engine/log.h"

#include <algorithm>

namespace sheetlens {

void Log::Write(LogLevel level, std::string_view text) {
    const LogLine line{level, std::string(text)};
    for (const auto& sink : m_sinks) {
        sink->Write(line);
    }
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    m_sinks.push_back(std::move(sink));
}

void Log::RemoveSink(const LogSink* sink) {
    // Matched by address, so a sink added twice goes entirely. Only the log's share is released;
    // other holders keep the sink alive.
    std::erase_if(m_sinks, [sink](const auto& s) { return s.get() == sink; });
}

namespace {
std::string_view LevelWord(LogLevel level) {
    return level == LogLevel::Error ? "error" : "info";
}
}  // namespace

void ConsoleLogSink::Write(const LogLine& line) {
    std::FILE* stream = line.level == LogLevel::Error ? stderr : stdout;
    fmt::print(stream, "[{}] {}\n", LevelWord(line.level), line.text);
    std::fflush(stream);
}

FileLogSink::FileLogSink(const std::string& path) : m_file(std::fopen(path.c_str(), "a")) {}

FileLogSink::~FileLogSink() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void FileLogSink::Write(const LogLine& line) {
    // A file that failed to open leaves m_file null, and lines are then dropped silently; ok()
    // tells the two cases apart.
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
    // A negative start counts as 0, and one past the end gives -1. With texts a, b, a, searching
    // for a from 1 returns 2.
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
