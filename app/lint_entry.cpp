/*
 * Describes the lint command to the command table and forwards its run to the lint module. Running
 * it creates the module's command object through the named entry function and hands over the
 * arguments and both streams unchanged. If that fails, the reason goes to the error stream and the
 * command ends with the failure code.
 */
#include <ostream>

#include "exit_codes.h"
#include "lint_command.h"
#include "platform/desktop/modules/backend_module.h"

// The lint command's entry in the table. The checker itself lives in its module; its usage stays in the
// executable, so that listing the commands loads no module.

namespace sheetlens {
namespace {

// The defaults of 30 seconds and 4 links repeat those in LintArguments, so a change to either
// place needs the other.
constexpr std::string_view kUsage =
    R"(usage: sheetlens lint (--settings FILE | --markers FILE|URL --categories FILE|URL) [OPTIONS]
  Checks both tables of a catalog and reports every finding with its table, sheet row, column,
  severity and what to change. Exit status: 0 without errors, 1 with errors, 2 when a table cannot
  be read at all.
  --settings FILE   read the tables from the spreadsheet of a viewer settings file, as the viewer does
  --markers, --categories   read the tables from files or http(s) URLs instead
  --offline         fetch no content link (marker pictures are then taken from --data DIR's cache)
  --data DIR        the viewer's data directory: rows whose Version is below its local copy's
  --json            one JSON object per finding and line
  --html FILE       also write a report page: per marker its picture, trackability score, feature heat
                    map, content previews and findings; look-alike markers side by side
  --min-score N     report marker pictures whose trackability is under N (default: the settings file's
                    app.minTrackability, else 40)
  --timeout S       seconds a link may take (default 30)   --jobs N   links fetched at a time (default 4)
  --locale TAG      number format of decimals without a point (default: the environment's)
)";

// The created object is owned here and destroyed on return, after its exit code has been taken.
int RunThroughModule(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Result<std::unique_ptr<LintCommand>> lint = CreateFromModule<LintCommand>(kLintModule, kLintModuleEntry);
    if (!lint) {
        err << "sheetlens lint: " << lint.error() << '\n';
        return kExitFailure;
    }
    return (*lint)->Run(args, out, err);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to its source file.
const Command kLintCommand{"lint",
                           "Checks a catalog's tables, cells, links and marker pictures before users see it",
                           kUsage, &RunThroughModule};

}  // namespace sheetlens
