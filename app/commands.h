#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "exit_codes.h"

namespace sheetlens {

// Every command, in the order `sheetlens --help` lists them.
std::span<const Command* const> Commands();

// Runs `sheetlens ARGS...` (without the program name) and returns its exit code.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
