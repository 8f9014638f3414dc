#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"
#include "platform/platform.h"

namespace sheetlens {

// `sheetlens catalog`, on the desktop platform.
extern const Command kCatalogCommand;

// `sheetlens catalog markers|categories FILE|URL [--locale TAG]` (`args` without "catalog"): reads a
// marker or category table from a file or an http, https or file URL and prints one JSON line per
// record to `out`. Float cells without a "." are read in the number format of TAG, or else of
// `platform.locale`. Uses `platform.files` for files and `platform.downloads` for URLs.
// Returns 0; 1 when the table cannot be fetched; 2 when the reader rejects it (the reason goes to
// `err`); 64 with the usage on `err` for bad arguments.
// The table text at `source` (a file path, or an http, https or file URL, pumped to its end here), or
// why it could not be had.
Result<std::string> FetchTable(const std::string& source, Platform& platform);

int RunCatalogCommand(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                      std::ostream& err);

}  // namespace sheetlens
