#pragma once

// Helper programs of the desktop (the default handler, the clipboard tool), started without a shell and
// reaped when they end, so that none of them is left behind as a zombie.

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/result.h"

namespace sheetlens {

// Starts `argv[0]`, found on PATH, with the arguments exactly as given (no shell parses them), and
// returns at once. `input`, when not empty, is written to the program's standard input, which is then
// closed; otherwise standard input is /dev/null. A thread of its own waits for the program to end, so it
// is reaped however long it runs. An error when it cannot be started.
Result<pid_t> StartReapedProcess(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace sheetlens
