#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace sheetlens {

// One command of the executable, `sheetlens NAME ARGS...`: an entry of the table that `sheetlens --help`
// lists (commands.h). Each command defines its entry beside its code.
struct Command {
    std::string_view name;
    // One line for `sheetlens --help`.
    std::string_view summary;
    // What `sheetlens NAME --help` prints, and what follows the problem of a usage error; it starts with
    // "usage: sheetlens NAME".
    std::string_view usage;
    // Runs the command on `args` (without NAME) and returns its exit code (exit_codes.h).
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

}  // namespace sheetlens
