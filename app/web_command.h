#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "platform/result.h"

namespace sheetlens {

extern const Command kWebCommand;

// `sheetlens web build --settings FILE OUT [--url URL] [--page DIR] [--force]` (`args` without "web"):
// writes the folder OUT that a museum puts on a static HTTPS host: the built page's files copied from
// DIR (default: the page beside the executable, see WebPageDirectory), OUT/settings.json with the part
// of the settings file the page reads, and with --url OUT/qr.png, a QR code of the page's address.
// Returns 0; 1 when the settings are refused, the page folder is not a built page, OUT holds files
// (without --force) or a file cannot be written; 64 with the usage on `err` for bad arguments, a --url
// that is not an http(s) address with a host among them.
int RunWebCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The file names (by their endings) a built page consists of: the files of these kinds at the top of a
// page folder are the page; the build's own files beside them (CMake's and Ninja's) are not.
inline constexpr std::string_view kWebPageFileKinds[] = {".html", ".js",   ".wasm", ".data", ".webmanifest",
                                                         ".css",  ".png",  ".svg",  ".ico",  ".ttf",
                                                         ".otf",  ".woff", ".woff2"};
// The page's fonts for every script: this subfolder's fonts.json and the font files of the kinds above.
inline constexpr std::string_view kWebPageFontFolder = "fonts";
inline constexpr std::string_view kWebPageFontList = "fonts.json";
// What a page folder must hold to be a built page.
inline constexpr std::string_view kWebPageRequiredFiles[] = {"index.html", "sheetlens.wasm"};

// The settings the page reads, taken from a settings file: every component section (the sheets, the
// service, the panels' settings) but the live preview's and local-file reading, and of the `app` section
// the limits, the video and the tracking settings; what only this computer has (data and gallery folders,
// resolver programs, microphone, headless screen) is left out and named in `leftOut`. An error when the
// settings are refused or would publish a password (a URL with a user and password in it).
Result<nlohmann::json> WebPageSettings(const nlohmann::json& settings, std::vector<std::string>& leftOut);

// `url` when it is an http or https address with a host (and no user or password, which a printed code
// would give to everyone), else the reason it is refused.
Status CheckPageUrl(std::string_view url);

}  // namespace sheetlens
