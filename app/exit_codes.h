#pragma once

namespace sheetlens {

// Exit codes of the executable.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitRejected = 2;
inline constexpr int kExitUsage = 64;

}  // namespace sheetlens
