#pragma once

// The self-contained demo: the sample catalog served on 127.0.0.1 and the catalog road run headless.

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"

namespace sheetlens {

extern const Command kDemoCommand;

// sheetlens demo [--samples DIR] [--data DIR]
int RunDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
