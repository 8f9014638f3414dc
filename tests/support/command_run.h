#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace sheetlens::testing {

// What a command line gave: its exit code and its two output streams.
struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The command line run in this process, as the executable's main runs it.
inline CommandRun RunInProcess(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.code = RunCommandLine(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

}  // namespace sheetlens::testing
