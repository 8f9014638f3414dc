/*
 * Writes a catalog record as one JSON object by walking its fields and choosing the output form
 * from each field's C++ type. Names and texts share one string writer, which looks for stretches
 * that need no change, eight bytes at a time where it can, and copies each stretch in one go. All
 * helpers append to a single output string, so the order of the calls is the order of the text.
 */
#include "catalog/catalog_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/charconv.h"
#include "platform/text.h"

namespace sheetlens {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    // 0x7F counts as plain too: JSON demands escapes only below 0x20 and for the quote and the
    // backslash.
    for (int c = 0x20; c < 0x80; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

// Whether all eight bytes at `bytes` are plain, tested at once: none below 0x20, none from 0x80, no
// quote and no backslash.
bool PlainWord(const char* bytes) {
    // The constants repeat one value in each byte, so a single 64-bit operation works on all
    // eight. Byte order does not matter, since only "some byte matched" is asked, not which one.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    // Non-zero exactly when some byte of `v` is zero: subtracting 1 from a zero byte sets its high
    // bit, and `~v` drops bytes that had that bit already. A borrow can mark a neighbour as well,
    // but only when there is a real zero byte below it.
    const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    // The same trick with 0x20: a line feed, 0x0A, becomes 0xEA, whose high bit is new, so the
    // word is refused.
    const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
    // XOR turns a matching byte into zero, which reduces the search for a quote or a backslash to
    // the zero test.
    const std::uint64_t special = hasZeroByte(word ^ (kOnes * '"')) | hasZeroByte(word ^ (kOnes * '\\'));
    return ((word & kHighs) | control | special) == 0;
}

void AppendEscaped(std::string& out, unsigned char c) {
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
        default: {
            constexpr std::string_view kHex = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

// Copies runs of plain bytes and valid UTF-8 sequences whole; only escapes and invalid bytes are
// written one at a time.
void AppendString(std::string& out, std::string_view text) {
    out.push_back('"');
    // Bytes from `runStart` up to `at` are accepted but not yet written. For a"b the run "a" is
    // written, then the escaped quote, and "b" goes out after the loop.
    std::size_t runStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // The size test comes first because the word check always reads eight bytes. A refused
        // word is not skipped: the steps below take it byte by byte.
        if (at + 8 <= text.size() && PlainWord(text.data() + at)) {
            at += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (kPlainBytes[c]) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t length = Utf8SequenceLength(text.substr(at)); length != 0) {
                at += length;
                continue;
            }
        }
        out.append(text.data() + runStart, at - runStart);
        if (c >= 0x80) {
            out.append(kReplacementCharacter);
        } else {
            AppendEscaped(out, c);
        }
        // Only one byte is passed over, so each invalid byte gets a replacement character of its
        // own and a valid sequence right after it is still found.
        runStart = ++at;
    }
    out.append(text.data() + runStart, at - runStart);
    out.push_back('"');
}

// A field of a type not handled here stops the build at the static_assert instead of being printed
// wrongly.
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
        const auto result = FloatToChars(buffer.data(), buffer.data() + buffer.size(), value);
        out.append(buffer.data(), result.ptr);
    } else {
        static_assert(std::is_same_v<T, std::int32_t>);
        // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
        // room.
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
