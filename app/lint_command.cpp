/*
 * Runs the catalog check from command-line arguments to exit code. The arguments decide where the
 * two tables come from: named directly, or derived from a settings file. Both texts are then
 * fetched through a platform built for table reading, and go with the options into a request that
 * the checker turns into one outcome. The reports and the exit code are all drawn from that
 * outcome. Failures before the check end the command early with a message on the error stream.
 */
#include "lint_command.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <unistd.h>

#include "catalog_command.h"
#include "command_line.h"
#include "exit_codes.h"
#include "lint/catalog_lint.h"
#include "lint/lint_html_report.h"
#include "lint/lint_report.h"
#include "platform/files.h"
#include "platform/make_platform.h"
#include "settings.h"

namespace sheetlens {
namespace {

// The optional fields tell an option that was left out from one that was given: without a minimum
// score the settings' value applies, and without an HTML path no page is written.
struct LintArguments {
    std::string settings;
    std::string markers;
    std::string categories;
    std::optional<std::string> data;
    std::optional<std::string> locale;
    std::optional<int> minScore;
    bool offline = false;
    bool json = false;
    std::optional<std::string> html;
    double timeout = 30.0;
    int jobs = 4;
};

// The command's exit code when it should not run (help, or a usage error), else nullopt.
std::optional<int> ParseArguments(const std::vector<std::string>& args, LintArguments& parsed,
                                  std::ostream& out, std::ostream& err) {
    CommandLine commandLine(kLintCommand);
    CLI::App& parser = commandLine.parser();
    parser.add_option("--settings", parsed.settings);
    parser.add_option("--markers", parsed.markers);
    parser.add_option("--categories", parsed.categories);
    parser.add_option("--data", parsed.data);
    parser.add_option("--locale", parsed.locale);
    parser.add_flag("--offline", parsed.offline);
    parser.add_flag("--json", parsed.json);
    parser.add_option("--html", parsed.html);
    AddNumberOption<int>(
        parser, "--min-score", parsed.minScore, [](int score) { return score >= 0 && score <= 100; },
        "needs a whole number from 0 to 100");
    // The finiteness test turns away infinity, which would pass the comparison with zero.
    AddNumberOption<double>(
        parser, "--timeout", parsed.timeout,
        [](double seconds) { return std::isfinite(seconds) && seconds > 0; },
        "needs a positive number of seconds");
    AddNumberOption<int>(
        parser, "--jobs", parsed.jobs, [](int jobs) { return jobs >= 1 && jobs <= 64; },
        "needs a whole number from 1 to 64");
    if (std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return exit;
    }
    // One table option is enough to count as naming tables, so the default settings file is looked
    // up only when neither was given. Otherwise a forgotten second table would be reported as a
    // clash with settings the user never named.
    const bool tables = !parsed.markers.empty() || !parsed.categories.empty();
    if (parsed.settings.empty() && !tables) {
        parsed.settings = DefaultSettingsPathIfPresent();
    }
    // Equal sides mean both sources or neither. With settings and tables given, both sides are
    // false; with nothing given and no default file, both are true. Either way the usage error
    // follows.
    if (parsed.settings.empty() == !tables) {
        return commandLine.Usage(err, "give either --settings or both --markers and --categories");
    }
    if (tables && (parsed.markers.empty() || parsed.categories.empty())) {
        return commandLine.Usage(err, "--markers and --categories go together");
    }
    return std::nullopt;
}

// A missing entry and one of another type both give the fallback. The type test comes first
// because the JSON library throws when a non-string is read as a string.
std::string StringSetting(const nlohmann::json& section, const char* name, std::string fallback) {
    const auto value = section.find(name);
    return value != section.end() && value->is_string() ? value->get<std::string>() : fallback;
}

// Where the viewer would read the two tables: the spreadsheet of the settings file, or its local copies
// when it reads local files only.
Result<std::pair<std::string, std::string>> TableSources(const nlohmann::json& settings,
                                                         const AppSettings& app) {
    // A missing or malformed section becomes an empty object, so the lookups below need no special
    // case and simply find nothing.
    const auto found = settings.find("GetSpreadsheetData");
    const nlohmann::json loader =
        found != settings.end() && found->is_object() ? *found : nlohmann::json::object();
    // Only a boolean true selects the local copies; a string such as "true" leaves the spreadsheet
    // in use.
    if (const auto local = loader.find("ReadLocalFromFile");
        local != loader.end() && local->is_boolean() && *local) {
        const std::string directory =
            app.recipe.dataDirectory.empty() ? DefaultDataDirectory() : app.recipe.dataDirectory;
        return std::pair{directory + "/markers.csv", directory + "/categories.csv"};
    }
    // As the loader builds them: key and sheet name go in as they are.
    const std::string service = StringSetting(loader, "SpreadsheetService", "https://docs.google.com");
    // Gives nothing when either the key or the sheet name is empty, so that no half-built address
    // is fetched. One incomplete table is enough to fail the whole lookup below.
    const auto url = [&](const char* keySetting, const char* sheetSetting) -> std::optional<std::string> {
        const std::string key = StringSetting(loader, keySetting, "");
        const std::string sheet = StringSetting(loader, sheetSetting, "");
        if (key.empty() || sheet.empty()) {
            return std::nullopt;
        }
        return service + "/spreadsheets/d/" + key + "/gviz/tq?tqx=out:csv&sheet=" + sheet;
    };
    const auto markers = url("Marker_SpreadsheetKey", "Marker_SheetName");
    const auto categories = url("Category_SpreadsheetKey", "Category_SheetName");
    if (!markers || !categories) {
        return Error{
            "the settings file names no spreadsheet key and sheet name for both tables "
            "(GetSpreadsheetData.Marker_SpreadsheetKey, ...)"};
    }
    return std::pair{*markers, *categories};
}

// An output stream does not reveal its descriptor, so the address is compared with the standard
// stream first. A string stream passed by a caller is therefore no terminal, even when the process
// has one.
bool IsTerminal(const std::ostream& stream, const std::ostream& standard, int descriptor) {
    return &stream == &standard && isatty(descriptor) == 1;
}

}  // namespace

int RunLintCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    LintArguments parsed;
    if (const std::optional<int> exit = ParseArguments(args, parsed, out, err)) {
        return *exit;
    }

    AppSettings app;
    std::string markersSource = parsed.markers;
    std::string categoriesSource = parsed.categories;
    if (!parsed.settings.empty()) {
        Result<nlohmann::json> settings = ReadSettingsFile(parsed.settings);
        // A read failure is carried over into the second result, so one test covers reading and
        // parsing. Past that test the settings JSON is known to hold a value.
        Result<AppSettings> appSettings =
            settings ? ParseAppSettings(*settings) : Result<AppSettings>(Error{settings.error()});
        if (!appSettings) {
            err << "sheetlens lint: " << appSettings.error() << '\n';
            return kExitRejected;
        }
        app = std::move(appSettings).value();
        Result<std::pair<std::string, std::string>> sources = TableSources(*settings, app);
        if (!sources) {
            err << "sheetlens lint: " << sources.error() << '\n';
            return kExitRejected;
        }
        std::tie(markersSource, categoriesSource) = *sources;
    }

    PlatformRecipe recipe;
    recipe.use = PlatformUse::Tables;
    recipe.downloadStallSeconds = parsed.timeout;
    recipe.localeTag = parsed.locale;
    recipe.onError = [&err](std::string_view line) { err << "sheetlens lint: " << line << '\n'; };
    Result<Platform> made = MakePlatform(recipe);
    if (!made) {
        err << "sheetlens lint: " << made.error() << '\n';
        return kExitFailure;
    }
    Platform& platform = *made;

    LintRequest request;
    // Each pair links a source to the request field its text goes into. Markers come first, and
    // the first table that cannot be fetched ends the command, so the second is then not tried.
    for (auto [source, text] : {std::pair{&markersSource, &request.markersText},
                                std::pair{&categoriesSource, &request.categoriesText}}) {
        Result<std::string> fetched = FetchTable(*source, platform);
        if (!fetched) {
            // A wrong key answers 404 and an unshared sheet a refusal: the two things an editor can change.
            const bool refused =
                source->starts_with("http") && fetched.error().find("HTTP 4") != std::string::npos;
            err << "sheetlens lint: " << *source << ": " << fetched.error()
                << (refused
                        ? "; check the key in the address and that the sheet is shared with anyone who has "
                          "the link"
                        : "")
                << '\n';
            return kExitRejected;
        }
        *text = std::move(fetched).value();
    }
    request.tables.numbers = platform.locale->CurrentNumberFormat();
    request.fetching = parsed.offline ? LinkFetching::Offline : LinkFetching::Online;
    request.links.timeoutSeconds = parsed.timeout;
    request.links.parallel = parsed.jobs;
    // Previews are asked for only when a page will be written to show them.
    request.links.previews = parsed.html.has_value();
    // The command line wins over the settings file; without a settings file, the default in
    // AppSettings applies.
    request.markerPictures.minScore = parsed.minScore.value_or(app.minTrackability);
    request.dataDirectory = parsed.data;
    // A missing local copy is no error: the field is left unset and the check goes on without it.
    if (parsed.data) {
        Result<std::string> copy = platform.files->ReadText(*parsed.data + "/markers.csv");
        if (copy) {
            request.tables.localMarkers = std::move(copy).value();
        }
    }
    if (IsTerminal(err, std::cerr, STDERR_FILENO)) {
        request.links.progress = [&err](std::size_t done, std::size_t total) {
            constexpr std::size_t kWidth = 30;
            // Integer division rounds down: 7 of 20 links fill 10 of the 30 places. A total of
            // zero shows a full bar instead of dividing by zero.
            const std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
            // The carriage return makes each call overwrite the previous bar, and the line break
            // follows only once all links are done.
            err << fmt::format("\r[{}{}] {}/{} links", std::string(filled, '#'),
                               std::string(kWidth - filled, ' '), done, total)
                << (done == total ? "\n" : "") << std::flush;
        };
    }

    // These are borrowed pointers; the platform, a local of this function, outlives the check that
    // uses them.
    LinkCheckServices services;
    services.downloads = platform.downloads.get();
    services.codec = platform.codec.get();
    services.clock = platform.clock.get();
    services.packageLimits = app.recipe.packageLimits;
    const LintOutcome outcome = LintCatalogTexts(request, services);

    if (parsed.json) {
        WriteJsonReport(outcome.findings, out);
    } else {
        WriteHumanReport(outcome.findings, outcome.catalog, out,
                         IsTerminal(out, std::cout, STDOUT_FILENO) ? ReportColour::On : ReportColour::Off);
    }
    // The page comes in addition to the JSON or text report, which is already out by now. A failed
    // write therefore costs the exit code but not the findings.
    if (parsed.html) {
        std::ostringstream page;
        WriteHtmlReport(outcome, *platform.codec, page);
        const std::string text = page.str();
        if (Status written =
                WriteFileAtomically(*parsed.html, std::vector<std::uint8_t>(text.begin(), text.end()));
            !written) {
            err << "sheetlens lint: " << written.error() << '\n';
            return kExitFailure;
        }
    }
    // An unread table outranks the findings' severity. This is tested after reporting, so that the
    // findings are still shown.
    if (!outcome.catalog.markersRead || !outcome.catalog.categoriesRead) {
        return kExitRejected;
    }
    // Findings of any other severity are reported but leave the exit code at success.
    const bool errors = std::any_of(outcome.findings.begin(), outcome.findings.end(),
                                    [](const LintFinding& f) { return f.severity == LintSeverity::Error; });
    return errors ? kExitFailure : kExitOk;
}

}  // namespace sheetlens
