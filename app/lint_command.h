#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "command.h"
#include "lint/lint_findings.h"

namespace sheetlens {

// `sheetlens lint`, run through the module (lint_entry.cpp).
extern const Command kLintCommand;

// `sheetlens lint ...` (`args` without "lint"): checks a catalog and reports every finding. Returns 0
// without errors, 1 with errors, 2 when a table cannot be read at all, 64 for bad arguments. A progress
// bar goes to `err` and colour to `out` only when they are the process's terminal.
int RunLintCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The checker opens videos with FFmpeg and packages with libzip, which no other command needs, so the
// executable reaches it through its module ("libsheetlens_lint.so", loaded when `lint` runs) and starts
// without those libraries.
class LintCommand {
  public:
    virtual ~LintCommand() = default;
    virtual int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) = 0;
};

inline constexpr const char* kLintModule = "lint";
inline constexpr const char* kLintModuleEntry = "sheetlens_create_lint";

struct NumberFormat;
class PictureCodec;

// The checks of `sheetlens lint --offline` over two table texts, without marker pictures and without
// fetching: cheap enough for every change the viewer's live preview sees. Reached through the lint
// module as well.
class CatalogChecker {
  public:
    virtual ~CatalogChecker() = default;
    virtual LintFindings CheckTexts(const std::string& markersText, const std::string& categoriesText,
                                    const NumberFormat& numbers, const PictureCodec& codec) = 0;
};

inline constexpr const char* kCatalogCheckerEntry = "sheetlens_create_catalog_checker";

}  // namespace sheetlens

// A new LintCommand running RunLintCommand, owned by the caller.
extern "C" sheetlens::LintCommand* sheetlens_create_lint();
// A new CatalogChecker, owned by the caller.
extern "C" sheetlens::CatalogChecker* sheetlens_create_catalog_checker();
