#include "commands.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "catalog_command.h"
#include "demo_command.h"
#include "lint_command.h"
#include "reset_command.h"
#include "session.h"
#include "target_command.h"
#include "track_command.h"
#include "view_command.h"

namespace sheetlens {

namespace {

constexpr std::array kCommands = {
    &kCatalogCommand, &kLintCommand,   &kViewCommand,  &kRunCommand,
    &kDemoCommand,    &kTargetCommand, &kResetCommand, &kTrackCommand,
};

constexpr std::string_view kHelpSummary = "Shows this text; 'help COMMAND' shows that command's usage";

void PrintHelp(std::ostream& stream) {
    std::size_t width = std::string_view("help").size();
    for (const Command* command : kCommands) {
        width = std::max(width, command->name.size());
    }
    const auto line = [&](std::string_view name, std::string_view summary) {
        stream << "  " << name << std::string(width - name.size() + 2, ' ') << summary << '\n';
    };
    stream << "usage: sheetlens COMMAND [ARGS]\n\nCommands:\n";
    for (const Command* command : kCommands) {
        line(command->name, command->summary);
    }
    line("help", kHelpSummary);
    stream << "\n'sheetlens COMMAND --help' shows a command's arguments and options.\n";
}

const Command* Find(std::string_view name) {
    const auto found = std::find_if(kCommands.begin(), kCommands.end(),
                                    [name](const Command* command) { return command->name == name; });
    return found != kCommands.end() ? *found : nullptr;
}

}  // namespace

std::span<const Command* const> Commands() {
    return kCommands;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        PrintHelp(err);
        return kExitUsage;
    }
    const std::string& name = args.front();
    if (name == "--help" || name == "-h" || name == "help") {
        if (const Command* command = args.size() == 2 ? Find(args[1]) : nullptr) {
            out << command->usage;
        } else {
            PrintHelp(out);
        }
        return kExitOk;
    }
    if (const Command* command = Find(name)) {
        return command->run({args.begin() + 1, args.end()}, out, err);
    }
    err << "sheetlens: unknown command '" << name << "'\n\n";
    PrintHelp(err);
    return kExitUsage;
}

}  // namespace sheetlens
