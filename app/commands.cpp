/*
 * Gathers the command entries into one table that both the listing and the dispatcher use, so an
 * entry added here is listed and can be run.
 */
#include "commands.h"

#include <array>

#include "catalog_command.h"
#include "command_dispatch.h"
#include "demo_command.h"
#include "lint_command.h"
#include "reset_command.h"
#include "session.h"
#include "target_command.h"
#include "track_command.h"
#include "view_command.h"
#include "web_command.h"

namespace sheetlens {

namespace {

// Only addresses are stored, which are constants even though the entries are defined in other
// files.
constexpr std::array kCommands = {
    &kCatalogCommand, &kLintCommand,  &kViewCommand,  &kRunCommand, &kDemoCommand,
    &kTargetCommand,  &kResetCommand, &kTrackCommand, &kWebCommand,
};

}  // namespace

std::span<const Command* const> Commands() {
    return kCommands;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return DispatchCommandLine(kCommands, args, out, err);
}

}  // namespace sheetlens
