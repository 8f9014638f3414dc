#pragma once

#include <string_view>

namespace sheetlens {

// The deepest nesting of arrays and objects in a JSON text, counted outside strings in one pass
// without recursion, so that a hostile text is measured before a recursive parser sees it. Counting
// stops once past `limit`: the result is at most limit + 1.
int JsonNestingDepth(std::string_view text, int limit);

}  // namespace sheetlens
