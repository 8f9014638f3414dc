#pragma once

// How the catalog checker's findings are written: for people, grouped by row (coloured on a
// terminal), or as JSON, one object per finding and line.

#include <iosfwd>

#include "lint/catalog_checks.h"

namespace sheetlens {

enum class ReportColour : std::uint8_t { Off, On };

// Rows in table order, markers first; a row's findings in the order they were found; then a count.
// `catalog` labels marker rows with their Number and ImageTargetName.
void WriteHumanReport(const LintFindings& findings, const LintCatalog& catalog, std::ostream& out,
                      ReportColour colour);
// {"table": "markers", "row": 3, "column": "ImageURL", "severity": "error", "reason": "..."}
void WriteJsonReport(const LintFindings& findings, std::ostream& out);

}  // namespace sheetlens
