#include "catalog/table_reader.h"

// Sections: cell scanning | number and boolean cells | header mapping and rows

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

namespace sheetlens {
namespace {

// ---- cell scanning -------------------------------------------------------------------------------

constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

constexpr bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Walks a table text line by line. The cells of the current line stay valid until the next call; their
// strings are reused from line to line so that a long table costs no allocation per cell.
class CellScanner {
  public:
    explicit CellScanner(std::string_view text) : m_text(text) {}

    // Moves to the next line that holds a cell; false once the text is used up.
    bool NextLine();

    std::size_t CellCount() const { return m_count; }
    const std::string& Cell(std::size_t index) const { return m_cells[index]; }
    // Where the current line starts in the text.
    std::size_t LineOffset() const { return m_lineOffset; }

  private:
    void StoreCell();
    // Appends the characters from the current position up to the first one for which `stop` holds.
    template <class Stop>
    void AppendUntil(Stop stop);

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_lineOffset = 0;
    bool m_quoted = false;
    std::string m_token;
    std::vector<std::string> m_cells;
    std::size_t m_count = 0;
};

template <class Stop>
void CellScanner::AppendUntil(Stop stop) {
    std::size_t end = m_pos;
    while (end < m_text.size() && !stop(m_text[end])) {
        ++end;
    }
    m_token.append(m_text.substr(m_pos, end - m_pos));
    m_pos = end;
}

void CellScanner::StoreCell() {
    if (m_count == m_cells.size()) {
        m_cells.emplace_back();
    }
    m_cells[m_count].swap(m_token);
    m_token.clear();
    ++m_count;
}

bool CellScanner::NextLine() {
    m_count = 0;
    m_token.clear();
    m_lineOffset = m_pos;
    const std::size_t size = m_text.size();
    while (m_pos < size) {
        if (m_quoted) {
            AppendUntil([](char c) { return c == '"' || c == '\\'; });
            if (m_pos == size) {
                break;
            }
            const char c = m_text[m_pos];
            const bool hasNext = m_pos + 1 < size;
            const char next = hasNext ? m_text[m_pos + 1] : '\0';
            if (hasNext && next == '"') {  // "" or \"
                m_token.push_back('"');
                m_pos += 2;
            } else if (c == '\\' && hasNext && next == 'n') {
                m_token.push_back('\n');
                m_pos += 2;
            } else if (c == '"') {
                StoreCell();
                m_quoted = false;
                ++m_pos;
                if (m_pos < size && m_text[m_pos] == ',') {
                    ++m_pos;
                }
            } else {
                m_token.push_back(c);
                ++m_pos;
            }
            continue;
        }

        AppendUntil([](char c) { return c == ',' || c == '"' || IsLineEnd(c); });
        if (m_pos == size) {
            break;
        }
        const char c = m_text[m_pos++];
        if (c == ',') {
            StoreCell();
        } else if (c == '"') {
            m_quoted = true;
        } else {
            if (!m_token.empty()) {
                StoreCell();
            }
            if (m_count > 0) {
                return true;
            }
            m_lineOffset = m_pos;
        }
    }
    // The end of the text ends the last line, also inside an unclosed quoted stretch.
    if (!m_token.empty()) {
        StoreCell();
    }
    return m_count > 0;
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
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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

// Converts one non-empty cell into `member`. Returns why the cell rejects the text, or nothing.
class CellConverter {
  public:
    explicit CellConverter(const NumberFormat& locale)
        : m_locale(locale), m_localeRules(LocaleRules(locale)) {}

    std::optional<std::string> Convert(const std::string& cell, std::string& member) {
        member = cell;
        return std::nullopt;
    }

    std::optional<std::string> Convert(const std::string& cell, std::int32_t& member) {
        const bool scanned = ScanNumber(cell, kNeutralRules, m_number);
        member = (scanned ? ToInt32(m_number) : std::nullopt).value_or(0);
        return std::nullopt;
    }

    std::optional<std::string> Convert(const std::string& cell, float& member) {
        if (cell.find('.') != std::string::npos) {
            const bool scanned = ScanNumber(cell, kNeutralRules, m_number);
            member = (scanned ? ToFloat(m_number, m_text) : std::nullopt).value_or(0.0F);
            return std::nullopt;
        }
        std::optional<float> value;
        if (ScanNumber(cell, m_localeRules, m_number)) {
            value = ToFloat(m_number, m_text);
        }
        if (!value) {
            return fmt::format("{} is not a number in the locale's format (decimal \"{}\", group \"{}\")",
                               Quoted(cell), m_locale.decimalSeparator, m_locale.groupSeparator);
        }
        member = *value;
        return std::nullopt;
    }

    std::optional<std::string> Convert(const std::string& cell, bool& member) {
        const std::optional<bool> value = ToBool(cell);
        if (!value) {
            return fmt::format("{} is not true or false", Quoted(cell));
        }
        member = *value;
        return std::nullopt;
    }

  private:
    const NumberFormat& m_locale;
    NumberRules m_localeRules;
    ScannedNumber m_number;  // reused from cell to cell
    std::string m_text;
};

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

std::vector<std::vector<std::string>> SplitTableText(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    CellScanner scanner(text);
    while (scanner.NextLine()) {
        auto& line = lines.emplace_back();
        for (std::size_t i = 0; i < scanner.CellCount(); ++i) {
            line.push_back(scanner.Cell(i));
        }
    }
    return lines;
}

template <class R>
Result<std::vector<R>> ReadTable(std::string_view text, const NumberFormat& locale) {
    CellScanner scanner(text);
    if (!scanner.NextLine()) {
        return Error{"the table text holds no line with a cell"};
    }

    // Header texts and their short keys share one map: a text that repeats an earlier text or an
    // earlier short key rejects the table; a short key that repeats an earlier entry is left out.
    const std::size_t headerLine = LineNumberAt(text, scanner.LineOffset());
    std::vector<std::string> headers;
    std::unordered_map<std::string, std::size_t> columns;
    for (std::size_t column = 0; column < scanner.CellCount(); ++column) {
        const std::string& header = scanner.Cell(column);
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
        headers.push_back(header);
    }

    std::array<std::size_t, kFieldCount<R>> fieldColumns{};
    std::size_t fieldIndex = 0;
    ForEachFieldOf<R>([&](const auto& field) {
        const auto found = columns.find(std::string(field.name));
        fieldColumns[fieldIndex++] = found == columns.end() ? kNoColumn : found->second;
    });

    CellConverter converter(locale);
    std::vector<R> records;
    while (scanner.NextLine()) {
        R& record = records.emplace_back();
        std::optional<std::string> failure;
        std::size_t failedColumn = 0;
        fieldIndex = 0;
        ForEachFieldOf<R>([&](const auto& field) {
            const std::size_t column = fieldColumns[fieldIndex++];
            if (failure || column >= scanner.CellCount()) {
                return;
            }
            const std::string& cell = scanner.Cell(column);
            if (cell.empty()) {
                return;
            }
            failure = converter.Convert(cell, record.*(field.member));
            failedColumn = column;
        });
        if (failure) {
            return Error{fmt::format("row {} (line {}), column {} {}: {}", records.size(),
                                     LineNumberAt(text, scanner.LineOffset()), failedColumn + 1,
                                     Quoted(headers[failedColumn]), *failure)};
        }
    }
    return records;
}

template Result<std::vector<SpreadsheetContentMetadata>> ReadTable(std::string_view, const NumberFormat&);
template Result<std::vector<CategoryMetadata>> ReadTable(std::string_view, const NumberFormat&);

}  // namespace sheetlens
