#include "catalog/table_reader.h"

// Sections:
//   cell scanning             cells found in place: fast paths for the export's quoted cells, the
//                             general rules for everything else
//   number and boolean cells  the culture-neutral and locale rules, and the plain-number fast path
//   header mapping and rows   the column-to-field table built once from the header, and the row loop

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/charconv.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sheetlens {
namespace {

// ---- cell scanning -------------------------------------------------------------------------------

// Characters that end a run: outside quotes a comma, a quote or a line end; inside, a quote or a
// backslash. Most of a table's bytes sit inside long runs (URLs, descriptions), so runs are searched
// sixteen bytes at a time where SSE2 is there, else eight at a time in a plain word, and byte by byte
// near the end of the text.
constexpr std::uint64_t kLowSevens = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

// The high bit of every byte of `word` that equals `c`, and no other bit. Exact per byte (no borrow
// runs from one byte into the next), so the first flagged byte is the first match on any byte order.
constexpr std::uint64_t BytesEqual(std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (kEveryByte * static_cast<unsigned char>(c));
    return ~(((x & kLowSevens) + kLowSevens) | x | kLowSevens);
}

template <char... kStops>
constexpr bool IsStop(char c) {
    return ((c == kStops) || ...);
}

// The first of `kStops` in [p, end), or `end`.
template <char... kStops>
const char* FindStop(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i matches = _mm_setzero_si128();
        ((matches = _mm_or_si128(matches, _mm_cmpeq_epi8(block, _mm_set1_epi8(kStops)))), ...);
        if (const int found = _mm_movemask_epi8(matches); found != 0) {
            return p + std::countr_zero(static_cast<unsigned>(found));
        }
    }
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if (const std::uint64_t found = (BytesEqual(word, kStops) | ...); found != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                       : std::countl_zero(found);
            return p + bit / 8;
        }
    }
    while (p != end && !IsStop<kStops...>(*p)) {
        ++p;
    }
    return p;
}

const char* FindUnquotedStop(const char* p, const char* end) {
    return FindStop<',', '"', '\r', '\n'>(p, end);
}
const char* FindQuotedStop(const char* p, const char* end) {
    return FindStop<'"', '\\'>(p, end);
}

constexpr bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::string_view View(const char* from, const char* to) {
    return {from, static_cast<std::size_t>(to - from)};
}

// Walks a table text line by line and hands each cell to a callback as a view: into the text itself
// when the cell is one unquoted run or one quoted stretch without escapes (nearly every cell of an
// export), else into a scratch buffer holding the unescaped characters. Cells go straight to their
// consumer instead of into a per-line list, since a table's cost is mostly per cell.
class CellScanner {
  public:
    explicit CellScanner(std::string_view text) : m_text(text) {}

    // Reads the next line that holds a cell, calling onCell(column, cell) for each of its cells in
    // order; a view lives until the call returns. False, with no call, once the text is used up.
    template <class OnCell>
    bool NextLine(OnCell&& onCell);

    // Where the line last read starts in the text, and where the next one may start.
    std::size_t LineOffset() const { return m_lineOffset; }
    std::size_t Position() const { return m_pos; }

  private:
    // What the scan met: a cell, a line end, or both (an unquoted cell ends at the line end).
    struct Piece {
        std::string_view cell;
        const char* next = nullptr;  // where the line goes on
        bool isCell = true;
        bool endsLine = false;
    };
    Piece ReadPiece(const char* p, const char* end);
    Piece ReadQuoted(const char* cellStart, const char* stretch, const char* end);

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_lineOffset = 0;
    std::string m_scratch;
};

template <class OnCell>
bool CellScanner::NextLine(OnCell&& onCell) {
    const char* const begin = m_text.data();
    const char* const end = begin + m_text.size();
    const char* p = begin + m_pos;
    m_lineOffset = m_pos;
    std::size_t column = 0;
    while (p != end) {
        // The export quotes every cell, leaves many empty and escapes few: a pair of quotes, and a
        // stretch up to a lone closing quote, are most of the reading and are read right here.
        Piece piece;
        const char* close = nullptr;
        if (*p != '"') {
            piece = ReadPiece(p, end);
        } else if (end - p >= 3 && p[1] == '"' && p[2] != '"') {
            piece.next = p + (p[2] == ',' ? 3 : 2);
        } else if ((close = FindQuotedStop(p + 1, end)) != end && *close == '"' &&
                   (close + 1 == end || close[1] != '"')) {
            piece.cell = View(p + 1, close);
            piece.next = close + (close + 1 != end && close[1] == ',' ? 2 : 1);
        } else {
            piece = ReadPiece(p, end);
        }
        p = piece.next;
        if (piece.isCell) {
            onCell(column++, piece.cell);
        }
        if (piece.endsLine) {
            if (column > 0) {
                m_pos = static_cast<std::size_t>(p - begin);
                return true;
            }
            m_lineOffset = static_cast<std::size_t>(p - begin);
        }
    }
    // The end of the text ends the last line, also inside an unclosed quoted stretch.
    m_pos = m_text.size();
    return column > 0;
}

// Reads one cell, or one line end, from `p` by the general rules.
CellScanner::Piece CellScanner::ReadPiece(const char* p, const char* end) {
    const char* const stop = FindUnquotedStop(p, end);
    if (stop == end) {
        return Piece{View(p, stop), end, stop != p, false};
    }
    switch (*stop) {
        case ',':
            return Piece{View(p, stop), stop + 1, true, false};
        case '"':
            return ReadQuoted(p, stop + 1, end);
        default:
            // A line end stores an unquoted cell only when it holds something.
            return Piece{View(p, stop), stop + 1, stop != p, true};
    }
}

// Reads into m_scratch the cell of a quoted stretch that the fast path leaves: one led by unquoted
// characters (from `cellStart` to the opening quote), holding an escape, or never closed. `stretch`
// is just past the opening quote.
CellScanner::Piece CellScanner::ReadQuoted(const char* cellStart, const char* stretch, const char* end) {
    m_scratch.assign(cellStart, static_cast<std::size_t>(stretch - 1 - cellStart));
    const char* pending = stretch;  // characters from here on are not yet in m_scratch
    for (const char* p = stretch;;) {
        p = FindQuotedStop(p, end);
        if (p == end) {
            break;
        }
        const char next = p + 1 != end ? p[1] : '\0';
        char unescaped = 0;
        if (next == '"') {  // "" or \"
            unescaped = '"';
        } else if (*p == '\\' && next == 'n') {
            unescaped = '\n';
        } else if (*p == '"') {
            // The closing quote ends the cell at once, even an empty one, and takes one comma with it.
            m_scratch.append(pending, static_cast<std::size_t>(p - pending));
            ++p;
            return Piece{m_scratch, p != end && *p == ',' ? p + 1 : p, true, false};
        } else {
            ++p;  // a backslash before anything else stands for itself
            continue;
        }
        m_scratch.append(pending, static_cast<std::size_t>(p - pending));
        m_scratch.push_back(unescaped);
        p += 2;
        pending = p;
    }
    // Never closed: the stretch runs to the end of the text and is a cell only if it collected something.
    m_scratch.append(pending, static_cast<std::size_t>(end - pending));
    return Piece{m_scratch, end, !m_scratch.empty(), false};
}

// 1-based line number of `offset`, counting CR, LF and CR LF each as one line break.
std::size_t LineNumberAt(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// A cell as it appears in an error message: quoted, and cut short when long.
std::string Quoted(std::string_view cell) {
    constexpr std::size_t kMaxShown = 60;
    if (cell.size() <= kMaxShown) {
        return fmt::format("\"{}\"", cell);
    }
    std::size_t cut = kMaxShown;
    while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a UTF-8 sequence
    }
    return fmt::format("\"{}...\"", cell.substr(0, cut));
}

// ---- number and boolean cells --------------------------------------------------------------------

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";

constexpr bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Which number forms a cell may take.
struct NumberRules {
    std::string_view decimalSeparator;
    std::string_view groupSeparator;
    bool trailingSign;
    bool exponent;
};

// Culture-neutral integers and decimals: blanks around, a sign before or after, "," groups, "." point.
constexpr NumberRules kNeutralRules{".", ",", true, false};

NumberRules LocaleRules(const NumberFormat& format) {
    // Blanks around, a leading sign, the locale's groups and point, and an exponent.
    return NumberRules{format.decimalSeparator, format.groupSeparator, false, true};
}

// A cell read as sign, digits and exponent. The digits of the integer part come first in `digits`,
// group separators removed, followed by those of the fraction.
struct ScannedNumber {
    bool negative = false;
    std::string digits;
    std::size_t integerDigits = 0;
    std::int64_t exponent = 0;
};

// The length of the separator at `at`, or 0 when none stands there. An empty separator never matches.
std::size_t MatchSeparator(std::string_view cell, std::size_t at, std::string_view separator) {
    if (separator.empty()) {
        return 0;
    }
    if (cell.substr(at, separator.size()) == separator) {
        return separator.size();
    }
    // Nobody types a no-break space: a plain one stands in for the locales that group with one.
    if ((separator == kNoBreakSpace || separator == kNarrowNoBreakSpace) && cell[at] == ' ') {
        return 1;
    }
    return 0;
}

// Reads the whole of `cell` as a number under `rules`; false when any part of it does not fit them.
bool ScanNumber(std::string_view cell, const NumberRules& rules, ScannedNumber& number) {
    number.negative = false;
    number.digits.clear();
    number.integerDigits = 0;
    number.exponent = 0;

    const std::size_t size = cell.size();
    std::size_t i = 0;
    bool hasSign = false;
    // Blanks may precede the sign but not follow it ("- 5" is not a number).
    while (i < size && !hasSign) {
        if (IsBlank(cell[i])) {
            ++i;
        } else if (cell[i] == '+' || cell[i] == '-') {
            hasSign = true;
            number.negative = cell[i] == '-';
            ++i;
        } else {
            break;
        }
    }

    bool anyDigit = false;
    bool inFraction = false;
    while (i < size) {
        const char c = cell[i];
        std::size_t length = 0;
        if (IsDigit(c)) {
            anyDigit = true;
            number.digits.push_back(c);
            if (!inFraction) {
                ++number.integerDigits;
            }
            ++i;
        } else if (!inFraction && (length = MatchSeparator(cell, i, rules.decimalSeparator)) > 0) {
            // The point is tried first, so a locale whose separators coincide still reads a point.
            inFraction = true;
            i += length;
        } else if (anyDigit && !inFraction && (length = MatchSeparator(cell, i, rules.groupSeparator)) > 0) {
            // Groups only after a digit of the integer part; their sizes are not checked.
            i += length;
        } else {
            break;
        }
    }
    if (!anyDigit) {
        return false;
    }

    if (rules.exponent && i < size && (cell[i] == 'e' || cell[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < size && (cell[j] == '+' || cell[j] == '-')) {
            negativeExponent = cell[j] == '-';
            ++j;
        }
        if (j < size && IsDigit(cell[j])) {
            // Saturates far beyond any float's range, so a long run of exponent digits cannot overflow.
            constexpr std::int64_t kExponentLimit = 1'000'000'000;
            std::int64_t exponent = 0;
            for (; j < size && IsDigit(cell[j]); ++j) {
                if (exponent < kExponentLimit) {
                    exponent = exponent * 10 + (cell[j] - '0');
                }
            }
            number.exponent = negativeExponent ? -exponent : exponent;
            i = j;
        }
        // Without digits the "e" stays unread and fails the cell below.
    }

    while (i < size) {
        if (IsBlank(cell[i])) {
            ++i;
        } else if (rules.trailingSign && !hasSign && (cell[i] == '+' || cell[i] == '-')) {
            hasSign = true;
            number.negative = cell[i] == '-';
            ++i;
        } else {
            break;
        }
    }
    return i == size;
}

std::optional<std::int32_t> ToInt32(const ScannedNumber& number) {
    std::string_view digits = number.digits;
    for (char c : digits.substr(number.integerDigits)) {
        if (c != '0') {
            return std::nullopt;  // an integer takes a point only with zeros after it
        }
    }
    std::string_view integer = digits.substr(0, number.integerDigits);
    while (!integer.empty() && integer.front() == '0') {
        integer.remove_prefix(1);
    }
    if (integer.size() > 10) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : integer) {
        value = value * 10 + (c - '0');
    }
    const std::int64_t limit = number.negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    if (value > limit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number.negative ? -value : value);
}

// The nearest float, or nothing when the number is too large for one. Too small rounds to zero.
std::optional<float> ToFloat(const ScannedNumber& number, std::string& text) {
    text.clear();
    if (number.negative) {
        text.push_back('-');
    }
    std::string_view digits = number.digits;
    text.append(number.integerDigits == 0 ? std::string_view("0") : digits.substr(0, number.integerDigits));
    if (number.integerDigits < digits.size()) {
        text.push_back('.');
        text.append(digits.substr(number.integerDigits));
    }
    if (number.exponent != 0) {
        fmt::format_to(std::back_inserter(text), "e{}", number.exponent);
    }

    float value = 0.0F;
    const auto [end, error] = FloatFromChars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) {
        return value;
    }
    if (error != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    // Out of range either way: the decimal exponent of the leading digit tells which way.
    const std::size_t firstNonZero = digits.find_first_not_of('0');
    const std::int64_t magnitude = static_cast<std::int64_t>(number.integerDigits) -
                                   static_cast<std::int64_t>(firstNonZero) + number.exponent;
    if (magnitude <= 0) {
        return number.negative ? -0.0F : 0.0F;
    }
    return std::nullopt;
}

// The form nearly every number cell takes: an optional "-", then digits with at most one "." among
// them, and nothing else. Such a cell means the same under every rule set, so it skips the full scan.
struct PlainNumber {
    std::uint64_t digits = 0;  // every digit, the point left out
    int fractionDigits = 0;
    bool negative = false;
    bool point = false;
};

bool ReadPlainNumber(std::string_view cell, PlainNumber& number) {
    // 18 digits always fit 64 bits; longer cells are rare enough for the full rules.
    constexpr std::size_t kMaxDigits = 18;
    const bool negative = !cell.empty() && cell[0] == '-';
    std::size_t i = negative ? 1 : 0;
    std::uint64_t digits = 0;
    std::size_t pointAt = 0;  // index after the point, 0 while none was seen
    for (; i < cell.size(); ++i) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(cell[i])) - '0';
        if (digit < 10) {
            digits = digits * 10 + digit;
        } else if (cell[i] == '.' && pointAt == 0) {
            pointAt = i + 1;
        } else {
            return false;
        }
    }
    const std::size_t count = cell.size() - (negative ? 1 : 0) - (pointAt != 0 ? 1 : 0);
    number.digits = digits;
    number.fractionDigits = pointAt != 0 ? static_cast<int>(cell.size() - pointAt) : 0;
    number.negative = negative;
    number.point = pointAt != 0;
    return count > 0 && count <= kMaxDigits;
}

// The nearest float to a plain number, when one division gives it exactly: digits and the power of
// ten are then both exact floats, and IEEE division rounds their true quotient correctly.
std::optional<float> PlainToFloat(const PlainNumber& number) {
    constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 24;
    static constexpr float kPowersOfTen[] = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                             1e6F, 1e7F, 1e8F, 1e9F, 1e10F};  // 5^10 < 2^24: all exact
    if (number.digits > kExactMantissa ||
        number.fractionDigits >= static_cast<int>(std::size(kPowersOfTen))) {
        return std::nullopt;
    }
    const float value = static_cast<float>(number.digits) / kPowersOfTen[number.fractionDigits];
    return number.negative ? -value : value;
}

std::optional<bool> ToBool(std::string_view cell) {
    while (!cell.empty() && IsBlank(cell.front())) {
        cell.remove_prefix(1);
    }
    while (!cell.empty() && IsBlank(cell.back())) {
        cell.remove_suffix(1);
    }
    auto equalsIgnoringCase = [cell](std::string_view word) {
        if (cell.size() != word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = cell[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != word[i]) {
                return false;
            }
        }
        return true;
    };
    if (equalsIgnoringCase("true")) {
        return true;
    }
    if (equalsIgnoringCase("false")) {
        return false;
    }
    return std::nullopt;
}

// ---- header mapping and rows ---------------------------------------------------------------------

// Converts one non-empty cell into `member`. A cell that rejects the text returns false and leaves the
// reason in Failure().
class CellConverter {
  public:
    explicit CellConverter(const NumberFormat& locale)
        : m_locale(locale), m_localeRules(LocaleRules(locale)) {}

    bool Convert(std::string_view cell, std::string& member) {
        member.assign(cell);
        return true;
    }

    bool Convert(std::string_view cell, std::int32_t& member) {
        constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 31;
        PlainNumber plain;
        if (ReadPlainNumber(cell, plain) && !plain.point &&
            plain.digits <= kMaxMagnitude - (plain.negative ? 0 : 1)) {
            const auto magnitude = static_cast<std::int64_t>(plain.digits);
            member = static_cast<std::int32_t>(plain.negative ? -magnitude : magnitude);
            return true;
        }
        return ConvertByRules(cell, member);
    }

    bool Convert(std::string_view cell, float& member) {
        // A plain cell with a point reads the same by the culture-neutral rules as by the fast path,
        // and one without reads as a whole number under every locale.
        PlainNumber plain;
        if (ReadPlainNumber(cell, plain)) {
            if (const std::optional<float> value = PlainToFloat(plain)) {
                member = *value;
                return true;
            }
        }
        return ConvertByRules(cell, member);
    }

    bool Convert(std::string_view cell, bool& member) {
        // The export writes TRUE and FALSE: compare those whole before trimming anything.
        if (cell == "TRUE" || cell == "FALSE") {
            member = cell.size() == 4;
            return true;
        }
        return ConvertByRules(cell, member);
    }

    const std::string& Failure() const { return m_failure; }

  private:
    // The full rules, for the cells that the fast paths above leave.
    bool ConvertByRules(std::string_view cell, std::int32_t& member);
    bool ConvertByRules(std::string_view cell, float& member);
    bool ConvertByRules(std::string_view cell, bool& member);

    const NumberFormat& m_locale;
    NumberRules m_localeRules;
    // Reused from cell to cell.
    ScannedNumber m_number;
    std::string m_text;
    std::string m_failure;
};

bool CellConverter::ConvertByRules(std::string_view cell, std::int32_t& member) {
    const bool scanned = ScanNumber(cell, kNeutralRules, m_number);
    member = (scanned ? ToInt32(m_number) : std::nullopt).value_or(0);
    return true;
}

bool CellConverter::ConvertByRules(std::string_view cell, float& member) {
    if (cell.find('.') != std::string_view::npos) {
        const bool scanned = ScanNumber(cell, kNeutralRules, m_number);
        member = (scanned ? ToFloat(m_number, m_text) : std::nullopt).value_or(0.0F);
        return true;
    }
    std::optional<float> value;
    if (ScanNumber(cell, m_localeRules, m_number)) {
        value = ToFloat(m_number, m_text);
    }
    if (!value) {
        m_failure = fmt::format("{} is not a number in the locale's format (decimal \"{}\", group \"{}\")",
                                Quoted(cell), m_locale.decimalSeparator, m_locale.groupSeparator);
        return false;
    }
    member = *value;
    return true;
}

bool CellConverter::ConvertByRules(std::string_view cell, bool& member) {
    const std::optional<bool> value = ToBool(cell);
    if (!value) {
        m_failure = fmt::format("{} is not true or false", Quoted(cell));
        return false;
    }
    member = *value;
    return true;
}

// Room for the records of `rows` (the text after the header): the lines that hold something in its
// first 64 KiB, scaled to the whole text, so that the vector seldom moves its records while it fills.
// Never more than one record per 64 bytes of text, so that a text padded with blank lines or with
// line ends inside quotes cannot make it reserve a great deal; a denser table lets the vector grow.
std::size_t RowCapacity(std::string_view rows) {
    constexpr std::size_t kSample = 64 * 1024;
    constexpr std::size_t kFewestBytesPerRecord = 64;
    const std::string_view sample = rows.substr(0, kSample);
    const char lineEnd = sample.find('\n') != std::string_view::npos ? '\n' : '\r';
    const char* const begin = sample.data();
    const char* const end = begin + sample.size();
    std::size_t sampled = 1;  // the last line needs no line end
    for (const char* p = begin; p != end;) {
        const void* found = std::memchr(p, lineEnd, static_cast<std::size_t>(end - p));
        if (found == nullptr) {
            break;
        }
        const char* at = static_cast<const char*>(found);
        p = at + 1;
        if (lineEnd == '\n' && at != begin && at[-1] == '\r') {
            --at;  // CR LF
        }
        sampled += at != begin && !IsLineEnd(at[-1]) ? 1 : 0;
    }
    const double scale =
        sample.empty() ? 1.0 : static_cast<double>(rows.size()) / static_cast<double>(sample.size());
    const auto estimate = static_cast<std::size_t>(static_cast<double>(sampled) * scale);
    return std::min(estimate, rows.size() / kFewestBytesPerRecord + 1);
}

// Converts `cell` into one field of a record; false when the cell rejects the text.
template <class R>
using CellSink = bool (*)(R& record, std::string_view cell, CellConverter& converter);

template <class R, std::size_t kField>
bool ConvertField(R& record, std::string_view cell, CellConverter& converter) {
    return converter.Convert(cell, record.*(std::get<kField>(RecordFields<R>::fields).member));
}

template <class R, std::size_t... kFields>
constexpr std::array<CellSink<R>, sizeof...(kFields)> MakeFieldSinks(std::index_sequence<kFields...>) {
    return {&ConvertField<R, kFields>...};
}

// One sink per field of R, in field order.
template <class R>
constexpr std::array<CellSink<R>, kFieldCount<R>> kFieldSinks =
    MakeFieldSinks<R>(std::make_index_sequence<kFieldCount<R>>());

constexpr bool IsShortKey(std::string_view text) {
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || IsDigit(c))) {
            return false;
        }
    }
    return true;
}

// True when every field name of R holds a character that short keys drop or lower. Then only a
// header spelled like a field fills it, and as header texts are unique, a column fills one field.
template <class R>
constexpr bool NoFieldNameIsAShortKey() {
    bool none = true;
    ForEachFieldOf<R>([&none](const auto& field) { none = none && !IsShortKey(field.name); });
    return none;
}

template <class R>
constexpr std::string_view TableNoun() {
    return std::is_same_v<R, CategoryMetadata> ? "category" : "marker";
}

std::string_view WithoutByteOrderMark(std::string_view text);

}  // namespace

std::string ShortKey(std::string_view header) {
    std::string key;
    for (char c : header) {
        if ((c >= 'a' && c <= 'z') || IsDigit(c)) {
            key.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        }
    }
    return key;
}

namespace {

std::string_view WithoutByteOrderMark(std::string_view text) {
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    return text.starts_with(kUtf8Mark) ? text.substr(kUtf8Mark.size()) : text;
}

}  // namespace

std::vector<std::vector<std::string>> SplitTableText(std::string_view text) {
    text = WithoutByteOrderMark(text);
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> line;
    CellScanner scanner(text);
    while (scanner.NextLine([&line](std::size_t, std::string_view cell) { line.emplace_back(cell); })) {
        const std::size_t width = line.size();
        lines.push_back(std::move(line));
        line = {};
        line.reserve(width);  // lines of a table are mostly as wide as the one before
    }
    return lines;
}

template <class R>
Result<std::vector<R>> ReadTable(std::string_view text, const NumberFormat& locale) {
    static_assert(NoFieldNameIsAShortKey<R>());
    // Spreadsheet exports may start with one; left in, it would become part of the first header.
    text = WithoutByteOrderMark(text);
    CellScanner scanner(text);
    std::vector<std::string> headers;
    if (!scanner.NextLine([&headers](std::size_t, std::string_view cell) { headers.emplace_back(cell); })) {
        return Error{"the table text holds no line with a cell"};
    }

    // Header texts and their short keys share one map: a text that repeats an earlier text or an
    // earlier short key rejects the table; a short key that repeats an earlier entry is left out.
    const std::size_t headerLine = LineNumberAt(text, scanner.LineOffset());
    std::unordered_map<std::string, std::size_t> columns;
    for (std::size_t column = 0; column < headers.size(); ++column) {
        const std::string& header = headers[column];
        const auto [entry, entered] = columns.try_emplace(header, column);
        if (!entered) {
            const std::size_t earlier = entry->second;
            if (headers[earlier] == header) {
                return Error{
                    fmt::format("header line {}, column {}: the header {} occurs twice (also in column {})",
                                headerLine, column + 1, Quoted(header), earlier + 1)};
            }
            return Error{fmt::format(
                "header line {}, column {}: the header {} equals the short key of the header {} in column {}",
                headerLine, column + 1, Quoted(header), Quoted(headers[earlier]), earlier + 1)};
        }
        columns.try_emplace(ShortKey(header), column);
    }

    // The header decides once which field each column fills; rows then go cell by cell through this
    // table. Columns that name no field keep no sink, so their cells are skipped.
    struct ColumnSink {
        CellSink<R> convert = nullptr;
        std::size_t field = 0;
    };
    std::vector<ColumnSink> sinks(headers.size());
    std::size_t fieldIndex = 0;
    ForEachFieldOf<R>([&](const auto& field) {
        if (const auto found = columns.find(std::string(field.name)); found != columns.end()) {
            sinks[found->second] = ColumnSink{kFieldSinks<R>[fieldIndex], fieldIndex};
        }
        ++fieldIndex;
    });
    // Any text splits into cells: an error page or a compressed body served as the sheet would read as
    // a table of empty records and replace the good copy. (The iterator form: Emscripten's libc++ has no
    // range algorithms.)
    if (std::none_of(sinks.begin(), sinks.end(),
                     [](const ColumnSink& sink) { return sink.convert != nullptr; })) {
        return Error{
            fmt::format("not a {} table: the header line names none of its columns", TableNoun<R>())};
    }

    CellConverter converter(locale);
    std::vector<R> records;
    records.reserve(RowCapacity(text.substr(scanner.Position())));
    R* record = nullptr;
    // A rejected row reports its first failing field in field order, whatever the column order.
    constexpr std::size_t kNoField = kFieldCount<R>;
    std::size_t failedField = kNoField;
    std::size_t failedColumn = 0;
    std::string failure;
    auto onCell = [&](std::size_t column, std::string_view cell) {
        if (column == 0) [[unlikely]] {
            record = &records.emplace_back();
        }
        if (column >= sinks.size() || sinks[column].convert == nullptr || cell.empty()) {
            return;
        }
        const ColumnSink& sink = sinks[column];
        if (!sink.convert(*record, cell, converter) && sink.field < failedField) {
            failedField = sink.field;
            failedColumn = column;
            failure = converter.Failure();
        }
    };
    while (scanner.NextLine(onCell)) {
        if (failedField != kNoField) {
            return Error{fmt::format("row {} (line {}), column {} {}: {}", records.size(),
                                     LineNumberAt(text, scanner.LineOffset()), failedColumn + 1,
                                     Quoted(headers[failedColumn]), failure)};
        }
    }
    return records;
}

template Result<std::vector<SpreadsheetContentMetadata>> ReadTable(std::string_view, const NumberFormat&);
template Result<std::vector<CategoryMetadata>> ReadTable(std::string_view, const NumberFormat&);

}  // namespace sheetlens
