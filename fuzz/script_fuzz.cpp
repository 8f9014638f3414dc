// The scenario script parser: no input may crash it, and it yields at most one step per line.

#include <algorithm>

#include "fuzz_check.h"
#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    const std::string_view text = fuzz::AsText(data, size);
    auto steps = ParseScript(text);
    if (steps) {
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        fuzz::Check(steps->size() <= lines, "at most one step per line");
    }
    return 0;
}
