#include "commands.h"

#include <ostream>

#include "catalog_command.h"
#include "platform/desktop/desktop_platform.h"

namespace sheetlens {

namespace {

constexpr const char* kUsage = R"(usage: sheetlens COMMAND [ARGS]

Commands:
  catalog markers|categories FILE|URL [--locale TAG]
        Reads a marker or category table from a file or an http(s) URL and prints one JSON object
        per record. Exits with 2 and the reason on standard error when the table is rejected.
        --locale TAG  number format for decimals without a point (en-US, de-DE, ...); default: the
                      environment's locale (LC_ALL, LC_NUMERIC, LANG)
  help, --help
        Shows this text.
)";

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "catalog") {
        DesktopSettings settings;
        settings.onError = [&err](std::string_view line) { err << line << '\n'; };
        Platform platform = MakeDesktopPlatform(settings);
        return RunCatalogCommand(rest, platform, out, err);
    }
    err << "sheetlens: unknown command '" << command << "'\n\n" << kUsage;
    return kExitUsage;
}

}  // namespace sheetlens
