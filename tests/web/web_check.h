#pragma once

// The checks of the web build's programs under Node, which run without a test framework: each check
// prints a line, and the program's exit code says whether any failed.

#include <cstdio>
#include <string>

namespace sheetlens {

inline int g_failures = 0;

inline void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) {
        ++g_failures;
    }
}

inline void CheckEqual(const std::string& seen, const std::string& wanted, const std::string& what) {
    Check(seen == wanted, what + (seen == wanted ? "" : ": saw \"" + seen + "\", wanted \"" + wanted + "\""));
}

}  // namespace sheetlens
