#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sheetlens {

// sheetlens reset [--settings FILE]: empties the preference store of the data directory the settings
// name, on purpose (no scene that runs at start does it).
int RunResetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
