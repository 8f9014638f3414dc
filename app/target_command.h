#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"

namespace sheetlens {

extern const Command kTargetCommand;

// `sheetlens target build PICTURE OUT [--name NAME] [--scale WIDTH]` and `sheetlens target rate PICTURE`
// (`args` without "target").
// build: makes an image target from a PNG or JPEG picture and writes its target data file to OUT (through
// a temp file and a rename); the target's name defaults to the picture's file name, its scale (physical
// width) to 1. rate: prints the picture's trackability score (0 to 100) and the reasons behind it.
// Returns 0; 1 when a file cannot be read or written; 2 when the picture is not a picture or is refused
// (the reason goes to `err`); 64 with the usage on `err` for bad arguments.
int RunTargetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
