#include "catalog/catalog_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/text.h"

namespace sheetlens {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void AppendString(std::string& out, std::string_view text) {
    out.push_back('"');
    while (!text.empty()) {
        const char c = text.front();
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            out.append(kReplacementCharacter);
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    constexpr std::string_view kHex = "0123456789abcdef";
                    out.append("\\u00");
                    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
                    out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
                } else {
                    out.append(text.substr(0, length));
                }
        }
        text.remove_prefix(length);
    }
    out.push_back('"');
}

template <class T>
void AppendValue(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        AppendString(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.append(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, float>) {
        if (!std::isfinite(value)) {
            out.append("null");  // JSON has no infinities
            return;
        }
        std::array<char, 32> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        out.append(buffer.data(), result.ptr);
    } else {
        static_assert(std::is_same_v<T, std::int32_t>);
        std::array<char, 16> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        out.append(buffer.data(), result.ptr);
    }
}

template <class R>
std::string RecordToJsonLine(const R& record) {
    std::string out;
    out.reserve(512);
    out.push_back('{');
    bool first = true;
    ForEachField(record, [&](std::string_view name, const auto& value) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        AppendString(out, name);
        out.push_back(':');
        AppendValue(out, value);
    });
    out.push_back('}');
    return out;
}

}  // namespace

std::string ToJsonLine(const SpreadsheetContentMetadata& record) {
    return RecordToJsonLine(record);
}

std::string ToJsonLine(const CategoryMetadata& record) {
    return RecordToJsonLine(record);
}

}  // namespace sheetlens
