#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sheetlens {

// `sheetlens lint ...` (`args` without "lint"): checks a catalog and reports every finding. Returns 0
// without errors, 1 with errors, 2 when a table cannot be read at all, 64 for bad arguments. A progress
// bar goes to `err` and colour to `out` only when they are the process's terminal.
int RunLintCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
