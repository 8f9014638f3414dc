#pragma once

#include <string>

namespace sheetlens {

// FFmpeg's own words for an error code (AVERROR(...) or a negative return value).
std::string AvErrorText(int code);

}  // namespace sheetlens
