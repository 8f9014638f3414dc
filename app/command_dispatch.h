#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "command.h"

namespace sheetlens {

// `sheetlens ARGS...` (without the program name) over `commands`, in the order `sheetlens --help` lists
// them: the list of commands, a command's usage, the command itself, or the unknown-command error.
// Returns the exit code. Apart from the command it runs it needs nothing but the table's texts, so the
// executable dispatches with it before it loads any module.
int DispatchCommandLine(std::span<const Command* const> commands, const std::vector<std::string>& args,
                        std::ostream& out, std::ostream& err);

}  // namespace sheetlens
