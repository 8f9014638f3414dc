#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"

namespace sheetlens {

extern const Command kTrackCommand;

// `sheetlens track VIDEO|--camera N TARGET... [options]`: plays a video file or a webcam through the
// OpenCV tracking engine with the given targets (pictures or target data files) and prints one JSON
// line per frame. Returns the exit code.
int RunTrackCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
