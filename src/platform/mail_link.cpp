/*
 * Decides which links may be handed on, and cuts mail links down to the parts that may travel with
 * them. FilterMailLink works through the text from fragment to address to query, copies the
 * parameters it keeps as written and collects the names of the rest. IsOpenableLink is a separate
 * gate that looks at the scheme and the characters but filters nothing, so a caller that needs
 * both must call both.
 */
#include "platform/mail_link.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/text.h"

namespace sheetlens {
namespace {

constexpr std::string_view kScheme = "mailto:";

// The parameter name as the mail client reads it: escapes decoded, in lower case.
std::string DecodedName(std::string_view name) {
    return AsciiLower(PercentDecoded(name));
}

}  // namespace

bool IsMailLink(std::string_view url) {
    return StartsWithAsciiNoCase(url, kScheme);
}

FilteredMailLink FilterMailLink(std::string_view url) {
    FilteredMailLink result;
    if (!IsMailLink(url)) {
        result.url = url;
        return result;
    }
    // Cut before the query is looked for, so a '?' or '&' behind the '#' is not read as part of
    // it.
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
        result.dropped.emplace_back("#");
        url = url.substr(0, hash);
    }
    const std::size_t question = url.find('?');
    result.url = url.substr(0, question);
    if (question == std::string_view::npos) {
        return result;
    }
    // Belongs to the next kept parameter, not the next one read:
    // "mailto:x?attach=f&subject=Hi&body=Yo" becomes "mailto:x?subject=Hi&body=Yo".
    char separator = '?';
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (parameter.empty()) {
            continue;
        }
        // Without a '=' the whole parameter is the name.
        const std::string_view name = parameter.substr(0, parameter.find('='));
        const std::string decoded = DecodedName(name);
        if (decoded == "subject" || decoded == "body") {
            result.url += separator;
            result.url += parameter;
            separator = '&';
        } else {
            result.dropped.emplace_back(name);
        }
    }
    return result;
}

bool IsOpenableLink(std::string_view url) {
    std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool schemeAllowed =
        lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
    // A control character has no business in a link and could confuse the handler's own parsing.
    const bool clean =
        std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return schemeAllowed && clean;
}

}  // namespace sheetlens
