#pragma once

// Mail links come from sheet cells as well as from settings. A mail client honours more than an
// address, a subject and a body: "attach=" and its kin can attach a local file to the message. Only
// those three parts are passed on.

#include <string>
#include <string_view>
#include <vector>

namespace sheetlens {

struct FilteredMailLink {
    // The link with only its address and its subject and body parameters, in their order; any other
    // text is unchanged.
    std::string url;
    // The names of the parameters left out, as written (a fragment counts as "#").
    std::vector<std::string> dropped;
};

// True for a "mailto:" link, in any letter case.
bool IsMailLink(std::string_view url);
// Links of other schemes come back unchanged. Parameter names are compared ignoring case and percent
// escapes ("%61ttach" is "attach").
FilteredMailLink FilterMailLink(std::string_view url);

// The links a URL opener hands on, on every platform: http, https and mailto, without control
// characters. Anything else is refused: a link from a sheet must not open local files or start programs.
bool IsOpenableLink(std::string_view url);

}  // namespace sheetlens
