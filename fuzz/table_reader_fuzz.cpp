// Feeds arbitrary bytes to the table reader as a table text. No input may crash it or trip a
// sanitizer, and these must hold for every input:
// - the split yields only lines with a cell, and unescaping never makes the cells longer than the text;
// - cells without a backslash survive being quoted the way the export quotes them and split again;
// - an accepted table has one record per data line, and the empty text (no line with a cell) is rejected;
// - the locale only changes float cells: the category table has none, and the marker table's other
//   fields read alike under both locales.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "catalog/records.h"
#include "catalog/table_reader.h"

namespace sheetlens {
namespace {

using Lines = std::vector<std::vector<std::string>>;

const NumberFormat kEnUs{".", ","};
const NumberFormat kDeDe{",", "."};

void Check(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

bool HasBackslash(const Lines& lines) {
    for (const auto& line : lines) {
        for (const std::string& cell : line) {
            if (cell.find('\\') != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The lines written back as the export writes them: every cell quoted, quotes doubled.
std::string Requoted(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += i == 0 ? "\"" : ",\"";
            for (char c : line[i]) {
                text += c;
                if (c == '"') {
                    text += '"';
                }
            }
            text += '"';
        }
        text += "\r\n";
    }
    return text;
}

// The records with every float field set to 0.
std::vector<SpreadsheetContentMetadata> WithoutFloats(std::vector<SpreadsheetContentMetadata> markers) {
    for (SpreadsheetContentMetadata& marker : markers) {
        ForEachField(marker, [](std::string_view, auto& member) {
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, float>) {
                member = 0.0F;
            }
        });
    }
    return markers;
}

template <class R>
Result<std::vector<R>> ReadChecked(std::string_view text, const NumberFormat& format, const Lines& lines) {
    auto records = ReadTable<R>(text, format);
    if (records.ok()) {
        Check(!lines.empty(), "a text without a line holding a cell is rejected");
        Check(records->size() == lines.size() - 1, "one record per data line");
    } else {
        Check(!records.error().empty(), "a rejection says why");
    }
    return records;
}

void FuzzOne(std::string_view text) {
    const Lines lines = SplitTableText(text);
    std::size_t cellBytes = 0;
    for (const auto& line : lines) {
        Check(!line.empty(), "every line holds a cell");
        for (const std::string& cell : line) {
            cellBytes += cell.size();
        }
    }
    Check(cellBytes <= text.size(), "cells are never longer than the text");
    if (!HasBackslash(lines)) {
        Check(SplitTableText(Requoted(lines)) == lines, "quoted cells split back into themselves");
    }

    const auto markersEn = ReadChecked<SpreadsheetContentMetadata>(text, kEnUs, lines);
    const auto markersDe = ReadChecked<SpreadsheetContentMetadata>(text, kDeDe, lines);
    if (markersEn.ok() && markersDe.ok()) {
        Check(WithoutFloats(*markersEn) == WithoutFloats(*markersDe), "the locale only changes floats");
    }
    const auto categoriesEn = ReadChecked<CategoryMetadata>(text, kEnUs, lines);
    const auto categoriesDe = ReadChecked<CategoryMetadata>(text, kDeDe, lines);
    Check(categoriesEn.ok() == categoriesDe.ok(), "the locale does not decide whether categories read");
    if (categoriesEn.ok() && categoriesDe.ok()) {
        Check(*categoriesEn == *categoriesDe, "the locale does not change the categories");
    }
}

}  // namespace
}  // namespace sheetlens

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sheetlens::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
