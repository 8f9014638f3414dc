/*
 * Builds the command table and hands it to the dispatcher together with the arguments and the
 * standard streams. A compile-time array first gives each command text an entry that forwards to
 * the commands module. The table then points to those entries, except where a command has its own
 * definition.
 */
#include <array>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog_command.h"
#include "command_dispatch.h"
#include "command_texts.h"
#include "commands_module.h"
#include "exit_codes.h"
#include "lint_command.h"
#include "platform/desktop/modules/backend_module.h"

// The executable lists every command from its texts and runs catalog and lint (whose checker is its own
// module) itself; the other commands run in the commands module, loaded only when one of them runs.

namespace sheetlens {
namespace {

int RunInCommandsModule(std::string_view name, const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
    Result<std::unique_ptr<ModuleCommandLine>> commands =
        CreateFromModule<ModuleCommandLine>(kCommandsModule, kCommandsModuleEntry);
    if (!commands) {
        err << "sheetlens " << name << ": " << commands.error() << '\n';
        return kExitFailure;
    }
    // The module receives a single line, so the command's name goes back in front of its
    // arguments.
    std::vector<std::string> line;
    line.reserve(args.size() + 1);
    line.emplace_back(name);
    line.insert(line.end(), args.begin(), args.end());
    return (*commands)->Run(line, out, err);
}

// Command takes a plain function pointer, which cannot carry a captured name. Instantiating one
// function per index fixes the name at compile time.
template <std::size_t I>
int RunInModule(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunInCommandsModule(kCommandTexts[I].name, args, out, err);
}

template <std::size_t... I>
constexpr std::array<Command, sizeof...(I)> InModule(std::index_sequence<I...>) {
    return {
        Command{kCommandTexts[I].name, kCommandTexts[I].summary, kCommandTexts[I].usage, &RunInModule<I>}...};
}

constexpr std::array kModuleCommands = InModule(std::make_index_sequence<kCommandTexts.size()>());

// Keeps the order of the command texts. The catalog and lint entries of the module array stay
// unused, which keeps its indices equal to those of the texts.
std::array<const Command*, kCommandTexts.size()> CommandTable() {
    std::array<const Command*, kCommandTexts.size()> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string_view name = kCommandTexts[i].name;
        table[i] = name == kCatalogCommand.name ? &kCatalogCommand
                   : name == kLintCommand.name  ? &kLintCommand
                                                : &kModuleCommands[i];
    }
    return table;
}

}  // namespace
}  // namespace sheetlens

int main(int argc, char** argv) {
    // The first argument is the program's name and is left out.
    std::vector<std::string> args(argv + 1, argv + argc);
    return sheetlens::DispatchCommandLine(sheetlens::CommandTable(), args, std::cout, std::cerr);
}
