#pragma once

// Floating-point std::from_chars and std::to_chars, or where the standard library lacks them
// (Emscripten 3.1.6's libc++) fast_float to parse and fmt to format, both exact and locale-free.

#include <charconv>
#include <system_error>

#if !defined(__cpp_lib_to_chars)
#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#endif

namespace sheetlens {

#if defined(__cpp_lib_to_chars)

inline std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
    return std::from_chars(first, last, value);
}

inline std::from_chars_result FloatFromChars(const char* first, const char* last, double& value) {
    return std::from_chars(first, last, value);
}

inline std::to_chars_result FloatToChars(char* first, char* last, float value) {
    return std::to_chars(first, last, value);
}

#else

// fast_float rounds an out-of-range number to infinity or zero without saying so; std::from_chars
// says result_out_of_range and leaves the value alone, which callers rely on.
template <class T>
std::from_chars_result FastFloatFromChars(const char* first, const char* last, T& value) {
    T parsed = 0;
    const auto result = fast_float::from_chars(first, last, parsed);
    if (result.ec != std::errc()) {
        return {result.ptr, result.ec};
    }
    const char* digits = first + (first != last && *first == '-' ? 1 : 0);
    const bool spelledOut =
        digits != last && (*digits == 'i' || *digits == 'I' || *digits == 'n' || *digits == 'N');
    const char* mantissaEnd = std::find_if(digits, result.ptr, [](char c) { return c == 'e' || c == 'E'; });
    const bool nonZero = std::any_of(digits, mantissaEnd, [](char c) { return c >= '1' && c <= '9'; });
    if (!spelledOut && (std::isinf(parsed) || (parsed == 0 && nonZero))) {
        return {result.ptr, std::errc::result_out_of_range};
    }
    value = parsed;
    return {result.ptr, std::errc()};
}

inline std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
    return FastFloatFromChars(first, last, value);
}

inline std::from_chars_result FloatFromChars(const char* first, const char* last, double& value) {
    return FastFloatFromChars(first, last, value);
}

// The shortest text that reads back to the same float; fmt may pick the exponent form for other
// magnitudes than std::to_chars does.
inline std::to_chars_result FloatToChars(char* first, char* last, float value) {
    const auto size = static_cast<std::ptrdiff_t>(fmt::formatted_size("{}", value));
    if (size > last - first) {
        return {last, std::errc::value_too_large};
    }
    return {fmt::format_to(first, "{}", value), std::errc()};
}

#endif

}  // namespace sheetlens
