#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sheetlens {

// Exit codes of the executable.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitRejected = 2;
inline constexpr int kExitUsage = 64;

// Runs `sheetlens ARGS...` (without the program name) and returns its exit code.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
