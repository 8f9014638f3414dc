#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"

namespace sheetlens {

extern const Command kResetCommand;

// sheetlens reset [--settings FILE]: empties the preference store of the data directory the settings
// name, on purpose (no scene that runs at start does it).
int RunResetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
