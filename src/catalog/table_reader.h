#pragma once

// The CSV-to-record reader: turns a table text (the spreadsheet's CSV export, or its stored copy) into
// one record per data row, mapping the header row onto the record's fields by name.
//
// Text format: a CR or an LF ends a line (so CR LF leaves an empty line) and lines without a cell are
// skipped; the first line with a cell is the header. Cells are split at commas without trimming. A
// double quote opens a quoted stretch, even mid-cell, in which commas and line ends are ordinary, ""
// and \" stand for a double quote and \n for a line feed; the closing quote ends the cell at once and
// swallows a comma right after it. A trailing empty unquoted cell is not stored; an unclosed quote runs
// to the end of the text.
//
// Conversion by field type (an empty cell leaves the default): text as is; integers by the culture-
// neutral rules, 0 when they do not parse; floats with a "." by the culture-neutral rules, 0 when they
// do not parse; floats without a "." by the given locale's number format, rejecting the text when they
// do not parse; booleans true/false in any case, rejecting anything else.

#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "platform/locale.h"
#include "platform/result.h"

namespace sheetlens {

// Reads `text` into records of type R (SpreadsheetContentMetadata or CategoryMetadata), one per data
// row in row order. `locale` is the number format for float cells without a ".". A UTF-8 byte-order
// mark at the start is skipped. Rejects a text with no line holding a cell, a header line that names
// none of R's fields ("not a marker table"), a header line with a repeated header text (or a header
// equal to the short key of an earlier one) and a float or boolean cell that does not parse; the error
// says which and where. Never throws; keeps no state between calls.
template <class R>
Result<std::vector<R>> ReadTable(std::string_view text, const NumberFormat& locale);

extern template Result<std::vector<SpreadsheetContentMetadata>> ReadTable(std::string_view,
                                                                          const NumberFormat&);
extern template Result<std::vector<CategoryMetadata>> ReadTable(std::string_view, const NumberFormat&);

// The lines of `text` that hold a cell, each as its cells, by the splitting rules above.
std::vector<std::vector<std::string>> SplitTableText(std::string_view text);

// The header's short key: a-z and 0-9 kept, A-Z lowered, everything else dropped.
std::string ShortKey(std::string_view header);

}  // namespace sheetlens
