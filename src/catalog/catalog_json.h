#pragma once

// Catalog records as JSON lines, as the catalog tools print them.

#include <string>

#include "catalog/records.h"

namespace sheetlens {

// One JSON object on one line (no line feed at the end): every field under its name, in field order.
// Texts are strings (bytes that are not UTF-8 become U+FFFD), integers and floats are numbers (floats
// in their shortest round-trip form, non-finite ones as null), flags are true or false.
std::string ToJsonLine(const SpreadsheetContentMetadata& record);
std::string ToJsonLine(const CategoryMetadata& record);

}  // namespace sheetlens
