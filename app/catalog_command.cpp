/*
 * Implements the catalog command: fetches a table's text from a file or URL, parses it and prints
 * each record as a JSON line. RunOnPlatform makes a platform fit for reading tables and hands over
 * to RunCatalogCommand, which works with whatever Platform its caller supplies. That function
 * parses the arguments, gets the text from FetchTable and picks the PrintTable instance for the
 * record type. Fetch errors and rejected tables end in different exit codes, so scripts can tell
 * them apart.
 */
#include "catalog_command.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "catalog/catalog_json.h"
#include "catalog/records.h"
#include "catalog/table_reader.h"
#include "command_line.h"
#include "exit_codes.h"
#include "platform/make_platform.h"

namespace sheetlens {
namespace {

constexpr std::string_view kUsage = R"(usage: sheetlens catalog markers|categories FILE|URL [--locale TAG]
  Reads a marker or category table from a file or an http(s) URL and prints one JSON object per
  record. Exits with 2 and the reason on standard error when the table is rejected.
  --locale TAG  number format for decimals without a point (en-US, de-DE, ...); default: the
                environment's locale (LC_ALL, LC_NUMERIC, LANG)
)";

enum class TableKind { kMarkers, kCategories };

struct CatalogArguments {
    TableKind kind = TableKind::kMarkers;
    std::string source;
    std::optional<std::string> localeTag;
};

// The platform's files, downloads and locale, with their backend errors on `err`; the executable runs
// this command without loading the viewer's libraries.
int RunOnPlatform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Tables;
    // Captures the stream by reference, which holds because the platform does not outlive this
    // call.
    recipe.onError = [&err](std::string_view line) { err << line << '\n'; };
    Platform platform = MakeTablePlatform(recipe);
    return RunCatalogCommand(args, platform, out, err);
}

bool IsUrl(std::string_view source) {
    for (std::string_view scheme : {"http://", "https://", "file://"}) {
        // Keeps source[i] in range for sources shorter than the scheme.
        if (source.size() >= scheme.size()) {
            bool same = true;
            for (std::size_t i = 0; i < scheme.size() && same; ++i) {
                const char c = source[i];
                same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == scheme[i];
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

template <class R>
int PrintTable(std::string_view text, const NumberFormat& format, std::ostream& out, std::ostream& err) {
    // The whole table is parsed before anything is written, so a rejected table leaves no partial
    // output.
    Result<std::vector<R>> records = ReadTable<R>(text, format);
    if (!records) {
        err << "sheetlens catalog: table rejected: " << records.error() << '\n';
        return kExitRejected;
    }
    // Written in blocks: one stream call a line costs more than making the line.
    constexpr std::size_t kBlockSize = 64 * 1024;
    std::string block;
    // The extra 4096 bytes leave room for the line that carries the block past its limit, since
    // the size is checked after a line has been added.
    block.reserve(kBlockSize + 4096);
    for (const R& record : *records) {
        block += ToJsonLine(record);
        block += '\n';
        if (block.size() >= kBlockSize) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    // Writes what is left after the last full block; for a table without records that is zero
    // bytes.
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return kExitOk;
}

}  // namespace

const Command kCatalogCommand{"catalog",
                              "Reads a marker or category table and prints one JSON object per record",
                              kUsage, &RunOnPlatform};

Result<std::string> FetchTable(const std::string& source, Platform& platform) {
    if (!IsUrl(source)) {
        if (!platform.files) {
            return Error{"no file system to read " + source};
        }
        return platform.files->ReadText(source);
    }
    if (!platform.downloads) {
        return Error{"no download service to fetch " + source};
    }
    std::unique_ptr<Download> download = platform.downloads->Start(source, DownloadKind::Table);
    // A command of its own, outside the engine loop: it may pump and wait for the transfer here.
    while (!download->IsDone()) {
        // Done is checked again right after the pump, so a transfer that has just finished costs
        // no further sleep. The sleep keeps the wait from spinning on the processor.
        platform.downloads->Pump();
        if (!download->IsDone()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (download->Failed()) {
        return Error{download->ErrorText()};
    }
    return download->Text();
}

int RunCatalogCommand(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                      std::ostream& err) {
    CommandLine commandLine(kCatalogCommand);
    CatalogArguments parsed;
    std::string table;
    commandLine.parser()
        .add_option("TABLE", table)
        ->required()
        ->check(CLI::IsMember({"markers", "categories"}));
    commandLine.parser().add_option("SOURCE", parsed.source)->required();
    commandLine.parser().add_option("--locale", parsed.localeTag);
    // A value means the command ends here with that exit code; without one the arguments are
    // complete and the run goes on.
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    // The parser has let through just the two table names, so whatever is not "markers" is
    // "categories".
    parsed.kind = table == "markers" ? TableKind::kMarkers : TableKind::kCategories;

    Result<std::string> text = FetchTable(parsed.source, platform);
    if (!text) {
        err << "sheetlens catalog: " << parsed.source << ": " << text.error() << '\n';
        return kExitFailure;
    }

    // A --locale tag wins over the platform's locale, which is not asked in that case. With
    // neither, the default NumberFormat stays.
    NumberFormat format;
    if (parsed.localeTag) {
        format = NumberFormatForTag(*parsed.localeTag);
    } else if (platform.locale) {
        format = platform.locale->CurrentNumberFormat();
    }

    if (parsed.kind == TableKind::kMarkers) {
        return PrintTable<SpreadsheetContentMetadata>(*text, format, out, err);
    }
    return PrintTable<CategoryMetadata>(*text, format, out, err);
}

}  // namespace sheetlens
