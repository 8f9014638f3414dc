#pragma once

// Checks on text that arrives from outside (sheet cells, metadata texts).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace sheetlens
