/*
 * Turns the words after the program name into one action: the command list, one command's usage,
 * the version, or a table entry's run. The built-in words are tested before the table is searched,
 * so an entry named "help" would never run. Text that was asked for goes to `out`; after a mistake
 * the command list goes to `err`. No state is kept between calls.
 */
#include "command_dispatch.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "exit_codes.h"

namespace sheetlens {

namespace {

constexpr std::string_view kHelpSummary = "Shows this text; 'help COMMAND' shows that command's usage";

void PrintHelp(std::span<const Command* const> commands, std::ostream& stream) {
    // Starts at "help", which is not in the table, so that the unsigned subtraction below cannot
    // wrap even when the table's names are shorter or the table is empty.
    std::size_t width = std::string_view("help").size();
    for (const Command* command : commands) {
        width = std::max(width, command->name.size());
    }
    const auto line = [&](std::string_view name, std::string_view summary) {
        // With a longest name of 7 letters, "help" is followed by 7 - 4 + 2 = 5 spaces.
        stream << "  " << name << std::string(width - name.size() + 2, ' ') << summary << '\n';
    };
    stream << "usage: sheetlens COMMAND [ARGS]\n\nCommands:\n";
    for (const Command* command : commands) {
        line(command->name, command->summary);
    }
    line("help", kHelpSummary);
    stream << "\n'sheetlens COMMAND --help' shows a command's arguments and options; 'sheetlens --version'\n"
              "shows the version. Where a command reads a table, script or settings file, '-' reads\n"
              "standard input. Without --settings, the commands that take it read\n"
              "$XDG_CONFIG_HOME/sheetlens/settings.json (~/.config/sheetlens/settings.json) if it is there.\n"
              "Colour only on a terminal, and never with NO_COLOR set.\n";
}

const Command* Find(std::span<const Command* const> commands, std::string_view name) {
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [name](const Command* command) { return command->name == name; });
    return found != commands.end() ? *found : nullptr;
}

}  // namespace

int DispatchCommandLine(std::span<const Command* const> commands, const std::vector<std::string>& args,
                        std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        PrintHelp(commands, err);
        return kExitUsage;
    }
    const std::string& name = args.front();
    // With further words after it, "--version" is looked up in the table like a command name.
    if (name == "--version" && args.size() == 1) {
        out << "sheetlens " << SHEETLENS_VERSION << '\n';
        return kExitOk;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        // Exactly two words are needed here. An unknown name or a third word gives the whole list,
        // still with kExitOk.
        if (const Command* command = args.size() == 2 ? Find(commands, args[1]) : nullptr) {
            out << command->usage;
        } else {
            PrintHelp(commands, out);
        }
        return kExitOk;
    }
    if (const Command* command = Find(commands, name)) {
        // The command sees only what follows its name: "lint --help" arrives there as {"--help"},
        // so the command itself has to answer it.
        return command->run({args.begin() + 1, args.end()}, out, err);
    }
    err << "sheetlens: unknown command '" << name << "'\n\n";
    PrintHelp(commands, err);
    return kExitUsage;
}

}  // namespace sheetlens
