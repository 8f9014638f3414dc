/*
 * Writes the same findings in two forms. The report for people sorts pointers to them, starts a
 * titled group when the table or row changes, and passes titles, columns and reasons through one
 * escaping step before they reach the stream. The JSON report keeps the given order and leaves
 * escaping to the library.
 */
#include "lint/lint_report.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sheetlens {
namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReset = "\x1b[0m";

// Cells reach the terminal inside reasons: control bytes (escape sequences above all) are shown, not sent.
std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed, and then the bytes of UTF-8 letters would be negative and fall
        // under 0x20; as unsigned they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // An escape byte comes out as the four characters \x1b and a tab as \x09, so one
            // finding also stays on one line.
            shown += fmt::format("\\x{:02x}", byte);
        } else {
            shown += c;
        }
    }
    return shown;
}

// Rows 0 and 1 stand for the whole table and its header and have no record behind them, so they
// are handled before the index is derived.
std::string RowTitle(const LintFinding& finding, const LintCatalog& catalog) {
    if (finding.row == 0) {
        return fmt::format("{} table", TableName(finding.table));
    }
    if (finding.row == 1) {
        return fmt::format("{} header (row 1)", TableName(finding.table));
    }
    // Reverses SheetRow: row 2 is record 0. A row with no record in the catalog fails the bounds
    // tests and gets the plain title at the end.
    const auto index = static_cast<std::size_t>(finding.row - 2);
    if (finding.table == LintTable::Markers && index < catalog.markers.size()) {
        const SpreadsheetContentMetadata& row = catalog.markers[index];
        return fmt::format("markers row {} (Number {}{})", finding.row, row.Number,
                           row.ImageTargetName.empty() ? "" : fmt::format(", \"{}\"", row.ImageTargetName));
    }
    if (finding.table == LintTable::Categories && index < catalog.categories.size()) {
        const CategoryMetadata& row = catalog.categories[index];
        return fmt::format("categories row {} (ID {}{})", finding.row, row.ID,
                           row.Category.empty() ? "" : fmt::format(", \"{}\"", row.Category));
    }
    return fmt::format("{} row {}", TableName(finding.table), finding.row);
}

}  // namespace

void WriteHumanReport(const LintFindings& findings, const LintCatalog& catalog, std::ostream& out,
                      ReportColour colour) {
    const bool on = colour == ReportColour::On;
    std::vector<const LintFinding*> sorted;
    for (const LintFinding& finding : findings) {
        sorted.push_back(&finding);
    }
    // Stable, so findings of one row keep their order. Markers come first because that enumerator
    // has the lower value.
    std::stable_sort(sorted.begin(), sorted.end(), [](const LintFinding* a, const LintFinding* b) {
        return std::pair(a->table, a->row) < std::pair(b->table, b->row);
    });
    int errors = 0;
    int warnings = 0;
    const LintFinding* group = nullptr;
    for (const LintFinding* finding : sorted) {
        if (group == nullptr || group->table != finding->table || group->row != finding->row) {
            out << (group == nullptr ? "" : "\n") << (on ? kBold : "")
                << Printable(RowTitle(*finding, catalog)) << (on ? kReset : "") << '\n';
            // The first finding of a group stands for it; later ones are compared with its table
            // and row.
            group = finding;
        }
        const bool error = finding->severity == LintSeverity::Error;
        (error ? errors : warnings) += 1;
        // The severity is padded to seven characters before the colour codes are added around it;
        // inside the padded text they would count towards the width and break the alignment.
        out << "  " << (on ? (error ? kRed : kYellow) : "")
            << fmt::format("{:<7}", SeverityName(finding->severity)) << (on ? kReset : "") << ' '
            << (finding->column.empty() ? "" : Printable(finding->column) + ": ")
            << Printable(finding->reason) << '\n';
    }
    // The count is written even when there are no findings, then as "0 errors, 0 warnings" without
    // a blank line before it.
    out << (sorted.empty() ? "" : "\n")
        << fmt::format("{} error{}, {} warning{}\n", errors, errors == 1 ? "" : "s", warnings,
                       warnings == 1 ? "" : "s");
}

void WriteJsonReport(const LintFindings& findings, std::ostream& out) {
    for (const LintFinding& finding : findings) {
        // The ordered type keeps the keys as listed here. An indent of -1 puts the object on one
        // line, and line breaks inside a reason are escaped, so each output line is one whole
        // object.
        const nlohmann::ordered_json line = {{"table", TableName(finding.table)},
                                             {"row", finding.row},
                                             {"column", finding.column},
                                             {"severity", SeverityName(finding.severity)},
                                             {"reason", finding.reason}};
        // Cells may hold any bytes: replace what is not UTF-8 rather than fail.
        out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    }
}

}  // namespace sheetlens
