/*
 * Holds the text rules that download services share: names for the kinds, URL scheme parsing,
 * header cleaning and the wording of errors. The functions keep no state, and the limit messages
 * take their kind's wording from DownloadKindName.
 */
#include "platform/downloads.h"

#include <fmt/format.h>

namespace sheetlens {

const char* DownloadKindName(DownloadKind kind) {
    switch (kind) {
        case DownloadKind::Table:
            return "tables";
        case DownloadKind::Picture:
            return "pictures";
        case DownloadKind::Audio:
            return "audio";
        case DownloadKind::Video:
            return "video";
        case DownloadKind::Package:
            return "packages";
        case DownloadKind::Other:
            // Leaves the switch for the shared return, which also covers a value outside the enum.
            break;
    }
    return "other downloads";
}

namespace {

// Works on ASCII alone, so the result does not depend on the locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string UrlScheme(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) {
        return {};
    }
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        bool allowed = IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // One bad character rejects the whole prefix, so the colon in "a/b:c" does not make a
        // scheme.
        if (!allowed) {
            return {};
        }
        scheme.push_back(LowerAscii(c));
    }
    return scheme;
}

std::string PrintableHeaderValue(std::string_view text) {
    std::string kept;
    for (char c : text) {
        // Other bytes are dropped, not replaced: "a", CR, LF, "b: c" becomes "ab: c". Tabs and
        // non-ASCII bytes go too.
        if (c >= ' ' && c <= '~') {
            kept.push_back(c);
        }
    }
    // Trimming follows the filtering, so spaces that stood behind a dropped character at either
    // end are removed as well.
    while (!kept.empty() && kept.back() == ' ') {
        kept.pop_back();
    }
    while (!kept.empty() && kept.front() == ' ') {
        kept.erase(kept.begin());
    }
    return kept;
}

std::string HttpStatusErrorText(long status, std::string_view reason) {
    return reason.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, reason);
}

std::string DownloadOverCapText(std::uint64_t maxBytes, DownloadKind kind) {
    return fmt::format("the body is over the {}-byte limit for {}", maxBytes, DownloadKindName(kind));
}

std::string DownloadTimeLimitText(double limitSeconds, DownloadKind kind, std::uint64_t received) {
    return fmt::format("took longer than {} s, the limit for {} ({} bytes received)", limitSeconds,
                       DownloadKindName(kind), received);
}

std::string DownloadTrickleText(long minBytesPerSecond, long windowSeconds, DownloadKind kind,
                                std::uint64_t received) {
    return fmt::format("slower than {} bytes/s over {} s, the minimum for {} ({} bytes received)",
                       minBytesPerSecond, windowSeconds, DownloadKindName(kind), received);
}

}  // namespace sheetlens
