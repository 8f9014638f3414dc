#pragma once

// What the catalog checker reports: one finding per problem, placed on the sheet's own row (the header
// is row 1) and column, with what to change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sheetlens {

enum class LintTable : std::uint8_t { Markers, Categories };

enum class LintSeverity : std::uint8_t {
    Error,    // the row cannot work in the viewer
    Warning,  // it works, badly or surprisingly
};

struct LintFinding {
    LintTable table = LintTable::Markers;
    // The sheet's row: 1 is the header, 2 the first data row; 0 for the table as a whole.
    int row = 0;
    // The column's header, or empty for the row or table as a whole.
    std::string column;
    LintSeverity severity = LintSeverity::Error;
    // One line: what is wrong and what to change.
    std::string reason;

    bool operator==(const LintFinding&) const = default;
};

using LintFindings = std::vector<LintFinding>;

// The sheet row of the record at `index` (0 = first data row).
constexpr int SheetRow(std::size_t index) {
    return static_cast<int>(index) + 2;
}

const char* TableName(LintTable table);
const char* SeverityName(LintSeverity severity);

}  // namespace sheetlens
