#pragma once

// What every command does with its command line: CLI11 parses it into the options and positionals the
// command declares, usage errors and --help come out alike, and a --settings FILE is read one way.

#include <charconv>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"

namespace sheetlens {

// The most a command reads from standard input: as much as a table, script or settings file may hold.
inline constexpr std::size_t kMaxStandardInputBytes = 16 * 1024 * 1024;

// A command's arguments. Declare options and positionals on parser(), then Parse. Options may be given
// as "--name value" or "--name=value"; a repeated option keeps its last value. Where an option or
// positional names a text file the command reads (kTextInputs), "-" reads standard input instead: at
// most kMaxStandardInputBytes, into a private temporary file whose path the command then gets and that
// is removed when the process exits; only one argument can be "-".
class CommandLine {
  public:
    explicit CommandLine(const Command& command);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    CLI::App& parser() { return m_parser; }

    // nullopt when the command should run; otherwise its exit code: 0 after the usage went to `out`
    // (--help, -h, or "help" as the first argument), 64 after a usage error went to `err` (see Usage).
    // An argument that no option or positional takes is a usage error.
    std::optional<int> Parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    // Prints "sheetlens NAME: PROBLEM", a blank line and the command's usage to `err`; returns 64.
    int Usage(std::ostream& err, std::string_view problem) const;

    // The names of the options and positionals that name a text file the command reads.
    static constexpr std::string_view kTextInputs[] = {"--settings", "--script", "--markers", "--categories",
                                                       "SOURCE"};

  private:
    // The path of a temporary file holding standard input, read on the first call.
    std::string StandardInputFile();

    const Command& m_command;
    CLI::App m_parser;
    std::string m_inputFile;
    std::string m_inputProblem;  // why standard input could not be read
};

// The settings file read when a command that takes --settings is given none:
// $XDG_CONFIG_HOME/sheetlens/settings.json, where XDG_CONFIG_HOME defaults to ~/.config (and a relative
// value is ignored). Empty when neither it nor HOME is known.
std::string DefaultSettingsPath();
// DefaultSettingsPath when a file (or anything) is there, else empty: a missing default file is no error.
std::string DefaultSettingsPathIfPresent();

// An option whose value is a number of type T (stored into `target`, a T or a std::optional<T>), read
// whole by std::from_chars: no locale, no leading "+" or space. A value that does not read, or that
// `accepts` refuses, is a usage error "NAME RULE", where "{}" in `rule` stands for the value given.
template <class T, class Target>
CLI::Option* AddNumberOption(CLI::App& parser, const std::string& name, Target& target,
                             std::function<bool(T)> accepts, std::string rule) {
    return parser.add_option_function<std::string>(
        name, [name, &target, accepts = std::move(accepts), rule = std::move(rule)](const std::string& text) {
            T value{};
            const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (problem != std::errc() || end != text.data() + text.size() || !accepts(value)) {
                throw CLI::ValidationError(name + " " + fmt::format(fmt::runtime(rule), text));
            }
            target = value;
        });
}

// The settings file at `path` (when `path` is empty, the default file if there is one, else an empty
// object: the designer settings stand), or nullopt after the reason went to `err`; the command then
// exits with 1.
std::optional<nlohmann::json> ReadCommandSettings(const std::string& path, std::ostream& err);

}  // namespace sheetlens
