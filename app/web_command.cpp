/*
 * Turns a settings file and a built page folder into a folder that a static host can serve.
 * RunWebCommand picks the subcommand and gives the remaining arguments to Build, which checks its
 * inputs and draws the code before it writes anything. WebPageSettings reduces the settings to the
 * page's share and collects the names it dropped, which Build prints at the end. Errors come back
 * as Status or Result values, and Build turns them into a message and an exit status.
 */
#include "web_command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "app_scenes.h"
#include "command_line.h"
#include "exit_codes.h"
#include "main_scene.h"
#include "platform/desktop/modules/install_layout.h"
#include "platform/files.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "qr_code.h"
#include "settings.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    R"(usage: sheetlens web build --settings FILE OUT [--url URL] [--page DIR] [--force]
  Writes the folder OUT, the catalog's web page ready for any static HTTPS host: the built page's
  files, and OUT/settings.json with what the page needs of the settings FILE (the sheets and their
  service, the limits, the video and tracking settings; not the data directory, gallery, microphone,
  resolver programs or other settings only this computer has, which it names).
  --url URL   the address the page will be at (http or https, with a host); also writes OUT/qr.png,
              a QR code of it to print beside the markers (10 pixels a module)
  --page DIR  the built page (default: share/sheetlens/web beside the installed executable, or the
              web preset's build/web beside a build tree's); it must hold index.html and sheetlens.wasm
  --force     writes into OUT although it holds files (the page's files in it are replaced, others stay)
  Exit status: 0 when written; 1 when the settings are refused, DIR is not a built page, OUT holds
  files or a file cannot be written; 64 for a usage error, a refused URL among them.
)";

// The page's own settings file and code picture in OUT, never copied from the page folder.
constexpr std::string_view kSettingsName = "settings.json";
constexpr std::string_view kQrName = "qr.png";

// Of the `app` section, what the page reads: the catalog's limits, its videos and tracking. The rest is
// this computer's (folders, devices, programs) or a headless or test run's (screen, seed, drawing).
constexpr std::string_view kPageAppSettings[] = {
    "maxTrackedTargets", "targetDatabase",       "videoLoop",     "videoAutostart",
    "videoVolume",       "maxPictureMegapixels", "packageLimits", "downloadLimits"};
// Component settings of a desktop preview or of reading local files, which a visitor's browser has not.
constexpr std::string_view kDesktopSections[] = {"CatalogWatch"};
constexpr std::pair<std::string_view, std::string_view> kDesktopComponentSettings[] = {
    {"GetSpreadsheetData", "ReadLocalFromFile"}};

// Searches constant arrays and vectors alike. Elements are compared with ==, so callers first
// convert the value to a matching type.
template <class Range, class T>
bool Contains(const Range& range, const T& value) {
    return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    // std::tolower is undefined for negative char values, so each byte goes in as unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The scheme (lower case) and authority of an address, empty when it has no "://".
std::pair<std::string, std::string_view> SchemeAndAuthority(std::string_view url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) {
        return {};
    }
    // The authority ends at the first slash, question mark or hash, or else at the end of the
    // text: HTTPS with host:8443/page?x gives https and host:8443. The scheme is a copy, but the
    // authority is a view into url, whose text must outlive it.
    std::string_view rest = url.substr(separator + 3);
    return {AsciiLower(url.substr(0, separator)), rest.substr(0, rest.find_first_of("/?#"))};
}

// A user and password in an address would be published with the page.
Status CheckNoCredentials(const std::string& where, const nlohmann::json& value) {
    // The view points into the temporary string from get, which lasts until this whole condition
    // is evaluated, so the search has to stay inside the expression.
    if (value.is_string() &&
        SchemeAndAuthority(value.get<std::string>()).second.find('@') != std::string::npos) {
        return Error{"settings: " + where +
                     ": the address holds a user and password, which the page would give to every visitor; "
                     "share the sheet or the folder instead"};
    }
    return {};
}

bool IsHttpAddress(const nlohmann::json& value) {
    if (!value.is_string()) {
        return false;
    }
    const std::string scheme = SchemeAndAuthority(value.get<std::string>()).first;
    return scheme == "http" || scheme == "https";
}

// The regular files of `folder` that `keep` takes by name, added to `names` with `prefix` before them.
template <typename Keep>
Status AddFiles(const fs::path& folder, const std::string& prefix, Keep keep,
                std::vector<std::string>& names) {
    // The listing and the single entries have separate error codes: an entry whose status cannot
    // be read is skipped, while a failure to open or advance ends the loop and is reported after
    // it.
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        std::error_code statFailed;
        // symlink_status does not follow links, so a link to a regular file is left out.
        if (it->symlink_status(statFailed).type() == fs::file_type::regular && keep(name)) {
            names.push_back(prefix + name);
        }
    }
    if (failed) {
        return Error{"cannot list " + folder.string() + ": " + failed.message()};
    }
    return {};
}

bool IsPageFileKind(const std::string& name) {
    return Contains(kWebPageFileKinds, std::string_view(AsciiLower(fs::path(name).extension().string())));
}

// The files of the built page in `page`: its regular files of the page's kinds, by name, and those of
// its fonts folder (fonts.json and the fonts) as "fonts/NAME".
Result<std::vector<std::string>> PageFiles(const fs::path& page) {
    std::error_code failed;
    if (!fs::is_directory(page, failed)) {
        return Error{page.string() + " is not a folder"};
    }
    std::vector<std::string> names;
    const auto pageFile = [](const std::string& name) {
        return name != kSettingsName && name != kQrName && IsPageFileKind(name);
    };
    if (Status listed = AddFiles(page, "", pageFile, names); !listed) {
        return Error{listed.error()};
    }
    const fs::path fonts = page / kWebPageFontFolder;
    if (fs::is_directory(fs::symlink_status(fonts, failed))) {
        const auto fontFile = [](const std::string& name) {
            return name == kWebPageFontList || IsPageFileKind(name);
        };
        if (Status listed = AddFiles(fonts, std::string(kWebPageFontFolder) + "/", fontFile, names);
            !listed) {
            return Error{listed.error()};
        }
    }
    // Looked up in the collected names, not on disk, so a required file that the filters above
    // passed over, such as a link, also counts as missing.
    for (const std::string_view required : kWebPageRequiredFiles) {
        if (!Contains(names, std::string(required))) {
            return Error{
                fmt::format("{} is not a built web page: it has no {} (build it with `cmake --preset web "
                            "&& cmake --build --preset web`, or name one with --page)",
                            page.string(), required)};
        }
    }
    // Directory iteration has no set order; sorting makes the copying order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Whether OUT may be written: missing, or an empty folder, or any folder with --force.
Status CheckOutput(const fs::path& out, bool force) {
    std::error_code failed;
    const fs::file_status status = fs::status(out, failed);
    // Tested before the error code, which the library may also set for a missing path. Build
    // creates the folder when it copies the first file.
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (failed || status.type() != fs::file_type::directory) {
        return Error{out.string() + " is not a folder"};
    }
    if (!force && !fs::is_empty(out, failed)) {
        return Error{out.string() + " is not empty: give --force to write the page into it"};
    }
    if (failed) {
        return Error{"cannot read " + out.string() + ": " + failed.message()};
    }
    return {};
}

// Whatever can be refused is checked before the first write, so bad settings, a wrong page folder
// or an address that cannot be drawn leave OUT untouched. Once copying has begun, a failure
// returns at once and the files already written stay.
int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine commandLine(kWebCommand);
    std::string settingsPath;
    // A list, so that no OUT and several OUTs both reach the size check and get the same usage
    // message.
    std::vector<std::string> positional;
    std::optional<std::string> url;
    std::optional<std::string> pageOption;
    bool force = false;
    commandLine.parser().add_option("--settings", settingsPath);
    commandLine.parser().add_option("OUT", positional);
    commandLine.parser().add_option("--url", url);
    commandLine.parser().add_option("--page", pageOption);
    commandLine.parser().add_flag("--force", force);
    // The test is whether there is a value, not what it is, so an exit status of 0 also ends the
    // command here.
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    if (positional.size() != 1) {
        return commandLine.Usage(err, "build needs one OUT folder");
    }
    if (settingsPath.empty()) {
        return commandLine.Usage(err, "--settings FILE is required");
    }
    if (url) {
        if (Status checked = CheckPageUrl(*url); !checked) {
            return commandLine.Usage(err, "--url " + checked.error());
        }
    }
    const fs::path output = positional.front();
    const std::optional<nlohmann::json> settings = ReadCommandSettings(settingsPath, err);
    if (!settings) {
        return kExitFailure;
    }
    std::vector<std::string> leftOut;
    Result<nlohmann::json> pageSettings = WebPageSettings(*settings, leftOut);
    if (!pageSettings) {
        err << pageSettings.error() << '\n';
        return kExitFailure;
    }
    const fs::path page = pageOption.value_or(WebPageDirectory(ExecutablePath(), ThisBuild()));
    Result<std::vector<std::string>> files = PageFiles(page);
    if (!files) {
        err << "sheetlens web: " << files.error() << '\n';
        return kExitFailure;
    }
    if (Status writable = CheckOutput(output, force); !writable) {
        err << "sheetlens web: " << writable.error() << '\n';
        return kExitFailure;
    }

    std::optional<Bytes> qr;
    if (url) {
        Result<Image> code = DrawQrCode(*url);
        // A drawing error is carried over into png, so one test covers both steps.
        Result<Bytes> png =
            code ? PngJpegPictureCodec().EncodePng(*code) : Result<Bytes>(Error{code.error()});
        if (!png) {
            err << "sheetlens web: --url " << *url << ": " << png.error() << '\n';
            return kExitFailure;
        }
        qr = std::move(png).value();
    }
    for (const std::string& name : *files) {
        std::error_code madeFolder;
        // The parent of OUT/index.html is OUT itself and that of a font is OUT/fonts, so this
        // makes both when they are missing. Its error code is not examined; the outcome of the
        // write below decides.
        fs::create_directories((output / name).parent_path(), madeFolder);
        Result<Bytes> bytes = ReadRegularFile((page / name).string(), kMaxCachedFileBytes);
        Status written =
            bytes ? WriteFileAtomically((output / name).string(), *bytes) : Status{Error{bytes.error()}};
        if (!written) {
            err << "sheetlens web: " << written.error() << '\n';
            return kExitFailure;
        }
    }
    // Written after the page's files, so a failure while copying returns before the new settings
    // are in place.
    if (Status written = WriteFileAtomically((output / kSettingsName).string(), pageSettings->dump(2) + "\n");
        !written) {
        err << "sheetlens web: " << written.error() << '\n';
        return kExitFailure;
    }
    if (qr) {
        if (Status written = WriteFileAtomically((output / kQrName).string(), *qr); !written) {
            err << "sheetlens web: " << written.error() << '\n';
            return kExitFailure;
        }
    }

    // The count covers the copied page files only: with 12 of them and --url, 14 files are written
    // and the line says 12, then names the other two.
    out << fmt::format("web page written to {}: {} files of {}, {}{}\n", output.string(), files->size(),
                       page.string(), kSettingsName,
                       url ? fmt::format(", {} (a QR code of {})", kQrName, *url) : std::string());
    if (!leftOut.empty()) {
        out << "left out of " << kSettingsName
            << " (only this computer has them): " << fmt::format("{}", fmt::join(leftOut, ", ")) << '\n';
    }
    return kExitOk;
}

}  // namespace

const Command kWebCommand{"web",
                          "Writes the catalog's web page, with its settings and a QR code, for a static host",
                          kUsage, &RunWebCommand};

Status CheckPageUrl(std::string_view url) {
    // Taking the bytes as unsigned keeps those of UTF-8 letters, 0x80 and up, from comparing as
    // negative and being refused as control characters.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        return Error{"'" + std::string(url) + "' holds a space or a control character"};
    }
    // Text without "://" gives an empty scheme and is refused by the same test as a wrong one.
    const auto [scheme, authority] = SchemeAndAuthority(url);
    if (scheme != "http" && scheme != "https") {
        return Error{"'" + std::string(url) + "' is not an http or https address"};
    }
    if (authority.find('@') != std::string_view::npos) {
        return Error{"'" + std::string(url) +
                     "' holds a user and password, which the printed code would give "
                     "to everyone"};
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host holds colons itself, so it is handled before the split at the first
    // colon. For [::1]:8080 the closing bracket is at 4, which leaves ::1 as the host and :8080
    // after it.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return Error{"'" + std::string(url) + "' has no host"};
        }
        const std::string_view after = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!after.empty() && after.front() != ':') {
            return Error{"'" + std::string(url) + "' has something after its host"};
        }
        if (after == ":") {
            return Error{"'" + std::string(url) + "' has an empty port"};
        }
        port = after.empty() ? after : after.substr(1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        // Refused here because further down an empty port means that none was given.
        if (port.empty()) {
            return Error{"'" + std::string(url) + "' has an empty port"};
        }
    }
    if (host.empty()) {
        return Error{"'" + std::string(url) + "' has no host"};
    }
    if (!port.empty()) {
        int number = 0;
        const auto [end, problem] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The end must be reached, so 80x fails although 80 was read; 70000 parses but is out of
        // range, and a number too big for int sets the error code.
        if (problem != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
            return Error{"'" + std::string(url) + "' has no port from 1 to 65535"};
        }
    }
    return {};
}

// Copies into a new object instead of deleting from the old one. In the app section only listed
// names pass, so a new setting stays out until it is added to kPageAppSettings; in other sections
// everything passes except what the desktop lists name. Names are appended to leftOut, which is
// not cleared first and may be partly filled when an error is returned.
Result<nlohmann::json> WebPageSettings(const nlohmann::json& settings, std::vector<std::string>& leftOut) {
    // Refused as the viewer would refuse them, so that the page never starts on settings it cannot read.
    if (Result<AppSettings> app = ParseAppSettings(settings); !app) {
        return Error{app.error()};
    }
    SettingsRegistry registry = MainSceneSettings();
    AddShellAndDecorSettings(registry);
    if (Status checked = registry.Check(settings); !checked) {
        return Error{checked.error()};
    }
    nlohmann::json page = nlohmann::json::object();
    for (const auto& [section, values] : settings.items()) {
        if (section == "app") {
            for (const auto& [name, value] : values.items()) {
                // A target database given as a file path is dropped and named, not refused.
                // Dropped settings skip the credentials check, since they do not reach the page.
                const bool local = name == "targetDatabase" && !IsHttpAddress(value);
                if (!Contains(kPageAppSettings, std::string_view(name)) || local) {
                    leftOut.push_back("app." + name);
                    continue;
                }
                if (Status clean = CheckNoCredentials("app." + name, value); !clean) {
                    return Error{clean.error()};
                }
                page["app"][name] = value;
            }
            continue;
        }
        if (Contains(kDesktopSections, std::string_view(section))) {
            leftOut.push_back(section);
            continue;
        }
        // The section is created before its values are looked at, so it stays as an empty object
        // if they are all dropped. The app section appears only with its first kept value.
        nlohmann::json& kept = page[section] = nlohmann::json::object();
        for (const auto& [name, value] : values.items()) {
            // Section and name are matched together, so a setting with the same name in another
            // section is kept.
            if (Contains(kDesktopComponentSettings,
                         std::pair<std::string_view, std::string_view>(section, name))) {
                leftOut.push_back(section + "." + name);
                continue;
            }
            if (Status clean = CheckNoCredentials(section + "." + name, value); !clean) {
                return Error{clean.error()};
            }
            kept[name] = value;
        }
    }
    return page;
}

int RunWebCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        return CommandLine(kWebCommand).Usage(err, "build?");
    }
    // The check for empty arguments above makes begin() + 1 valid; with one argument the rest is
    // empty.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args.front() == "build") {
        return Build(rest, out, err);
    }
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        out << kUsage;
        return kExitOk;
    }
    return CommandLine(kWebCommand).Usage(err, "unknown subcommand '" + args.front() + "'");
}

}  // namespace sheetlens
