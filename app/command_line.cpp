#include "command_line.h"

#include <ostream>

#include "exit_codes.h"
#include "settings.h"

namespace sheetlens {

CommandLine::CommandLine(const Command& command)
    : m_command(command), m_parser(std::string(command.summary), "sheetlens " + std::string(command.name)) {
    // Unknown arguments are collected rather than thrown, so that the problem names them in our words.
    m_parser.allow_extras();
    m_parser.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::optional<int> CommandLine::Parse(const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err) {
    if (!args.empty() && args.front() == "help") {
        out << m_command.usage;
        return kExitOk;
    }
    // CLI11 would say "1 required TEXT missing".
    if (!args.empty()) {
        const CLI::Option* last = m_parser.get_option_no_throw(args.back());
        if (last != nullptr && last->get_expected_min() > 0) {
            return Usage(err, args.back() + " needs a value");
        }
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        m_parser.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << m_command.usage;
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return Usage(err, error.what());
    }
    if (const std::vector<std::string> extra = m_parser.remaining(); !extra.empty()) {
        const std::string& first = extra.front();
        return Usage(err, first.starts_with("-") ? "unknown option '" + first + "'"
                                                 : "unexpected argument '" + first + "'");
    }
    return std::nullopt;
}

int CommandLine::Usage(std::ostream& err, std::string_view problem) const {
    err << "sheetlens " << m_command.name << ": " << problem << "\n\n" << m_command.usage;
    return kExitUsage;
}

std::optional<nlohmann::json> ReadCommandSettings(const std::string& path, std::ostream& err) {
    Result<nlohmann::json> read = ReadSettingsFileIfGiven(path);
    if (!read) {
        err << read.error() << '\n';
        return std::nullopt;
    }
    return std::move(read).value();
}

}  // namespace sheetlens
