#include "platform/mail_link.h"

#include "platform/text.h"

namespace sheetlens {
namespace {

constexpr std::string_view kScheme = "mailto:";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The parameter name as the mail client reads it: escapes decoded, in lower case.
std::string DecodedName(std::string_view name) {
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const int high = name[i] == '%' && i + 2 < name.size() ? HexDigit(name[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(name[i + 2]) : -1;
        if (low >= 0) {
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(name[i]);
        }
    }
    return AsciiLower(decoded);
}

}  // namespace

bool IsMailLink(std::string_view url) {
    return url.size() >= kScheme.size() && AsciiLower(url.substr(0, kScheme.size())) == kScheme;
}

FilteredMailLink FilterMailLink(std::string_view url) {
    FilteredMailLink result;
    if (!IsMailLink(url)) {
        result.url = url;
        return result;
    }
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
        result.dropped.emplace_back("#");
        url = url.substr(0, hash);
    }
    const std::size_t question = url.find('?');
    result.url = url.substr(0, question);
    if (question == std::string_view::npos) {
        return result;
    }
    char separator = '?';
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (parameter.empty()) {
            continue;
        }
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

}  // namespace sheetlens
