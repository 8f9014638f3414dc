#pragma once

// Checks on text that arrives from outside (sheet cells, metadata texts).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace sheetlens {

// `text` with A-Z turned into a-z and every other byte kept, whatever the process's locale.
std::string AsciiLower(std::string_view text);

// Whether `text` starts with `prefix`, letters compared without regard to ASCII case.
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);

// The 64-bit FNV-1a hash of the bytes: cheap and stable across runs, for names and quick identity checks,
// never for security.
std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes);
std::uint64_t Fnv1a(std::string_view text);

// `text` with every %XX escape turned into its byte; a '%' that starts no escape stays as it is.
std::string PercentDecoded(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not one: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text);

// The offset of the first byte that breaks well-formed UTF-8, or nothing when the whole text is.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);

// The whole of `text` as a decimal integer within [min, max]; nothing for an empty text, a "+", a space
// or any other stray byte, or a number out of range. Never throws, whatever the input.
template <class T>
requires std::is_integral_v<T> std::optional<T> ParseInteger(std::string_view text,
                                                             T min = std::numeric_limits<T>::min(),
                                                             T max = std::numeric_limits<T>::max()) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    if (problem != std::errc() || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace sheetlens
