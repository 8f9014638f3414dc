// Throughput of the table reader, and of the JSON lines written from its records, on generated tables
// shaped like the spreadsheet's CSV export: every cell quoted, texts with commas, line feeds and doubled
// quotes, many cells left empty.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <benchmark/benchmark.h>

#include "catalog/catalog_json.h"
#include "catalog/records.h"
#include "catalog/table_reader.h"

namespace sheetlens {
namespace {

// Data rows in each generated table; the header line comes on top of these.
constexpr int kRows = 10'000;
// Float writes a point as its decimal mark, so the format given to the reader has to accept one.
const NumberFormat kEnUs{".", ","};

// Appends one cell quoted as the export quotes it, with a comma before it unless it opens the line.
void AppendCell(std::string& text, std::string_view cell, bool first = false) {
    // The comma goes in front, so a line never ends in a stray one; the caller has to pass `first`
    // for the opening cell of each line. The cells 1 and a"b come out as "1","a""b".
    if (!first) {
        text += ',';
    }
    text += '"';
    for (char c : cell) {
        text += c;
        if (c == '"') {
            text += '"';
        }
    }
    text += '"';
}

// Draws random cell values from one generator, which each call advances. The order of calls
// therefore shapes the table: adding, removing or moving a draw changes the values after it. A
// fixed seed repeats the same table within a build, but the standard leaves the distributions'
// algorithm open, so another standard library may give other values.
class TableWriter {
  public:
    explicit TableWriter(std::uint32_t seed) : m_random(seed) {}

    // Draws 0 to 99 inclusive, so Chance(30) holds for the thirty values 0 to 29, Chance(0) never
    // and Chance(100) always.
    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(m_random) < percent; }
    // Both ends are included, and `low` must not exceed `high`.
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    // A float as an editor types it: sometimes whole ("2", no point), mostly with a point.
    std::string Float(int low, int high) {
        const int whole = Between(low, high);
        if (Chance(30)) {
            return std::to_string(whole);
        }
        // The fraction is appended to the whole part without padding, so a draw of 5 gives "2.5"
        // and 50 gives "2.50". Values can pass the bounds by almost one: Float(-1, 1) reaches from
        // "-1.999" to "1.999".
        return std::to_string(whole) + "." + std::to_string(Between(0, 999));
    }
    std::string Bool() { return Chance(20) ? "TRUE" : "FALSE"; }
    std::string Url(std::string_view folder, int row, std::string_view extension) {
        return "https://content.example.com/sheetlens/" + std::string(folder) + "/item-" +
               std::to_string(row) + "-" + std::to_string(Between(1000, 9999)) + std::string(extension);
    }
    // Free text the way editors write it: commas, line breaks inside the cell, quoted words.
    std::string Prose(int row) {
        // The quotes around the word are single here; AppendCell doubles them when the text
        // becomes a cell.
        std::string text =
            "Marker " + std::to_string(row) + ", shown in the \"" + std::string(Word()) + "\" hall";
        if (Chance(50)) {
            text += ".\nOpen the link for more, or ask at the desk";
        }
        if (Chance(20)) {
            text += " \\n see also room " + std::to_string(Between(1, 40));
        }
        return text;
    }
    std::string_view Word() {
        static constexpr std::string_view kWords[] = {"Space",      "Ocean",        "Museum", "Planets",
                                                      "Coral reef", "Moon landing", "Whales", "Renaissance"};
        // The upper bound is the last index of the eight words and has to move with the array.
        return kWords[Between(0, 7)];
    }

  private:
    std::mt19937 m_random;
};

// Takes the header from the record's fields but writes the row cells by position, 42 to a row. The
// calls below must keep the order and number that ForEachFieldOf yields, so a field added to the
// record needs its cell here too.
std::string MarkerTable(int rows) {
    std::string text;
    bool first = true;
    ForEachFieldOf<SpreadsheetContentMetadata>([&](const auto& field) {
        AppendCell(text, field.name, first);
        first = false;
    });
    text += '\n';

    TableWriter w(42);
    // The value is an argument, so its random draws happen even when the cell stays empty. An
    // unfilled cell is still written, as "", which keeps the later columns in place.
    auto orEmpty = [](bool filled, std::string value) { return filled ? value : std::string(); };
    for (int row = 1; row <= rows; ++row) {
        // Four independent draws: a row can have several kinds of media, or none.
        const bool image = w.Chance(50);
        const bool audio = w.Chance(25);
        const bool video = w.Chance(30);
        const bool asset = w.Chance(30);
        AppendCell(text, std::to_string(row), true);
        AppendCell(text, w.Prose(row));
        AppendCell(text, w.Url("markers", row, ".jpg"));
        // The first match wins, and audio is the fallback. With video and asset both drawn the
        // type is "video" though the asset cells are filled as well; with nothing drawn it is
        // "audio" with empty audio cells.
        AppendCell(text, image ? "image" : video ? "video" : asset ? "asset" : "audio");
        AppendCell(text, orEmpty(image, w.Url("pictures", row, ".png")));
        AppendCell(text, orEmpty(image, w.Chance(50) ? "ImageTransparent" : "ImageOpaque"));
        AppendCell(text, orEmpty(image, w.Float(0, 3)));
        AppendCell(text, orEmpty(image, std::to_string(w.Between(-180, 180))));
        for (int axis = 0; axis < 3; ++axis) {
            AppendCell(text, orEmpty(image, w.Float(-1, 1)));
        }
        // Written in every row, whether or not the row has an image, unlike the cells around it.
        AppendCell(text, w.Bool());
        AppendCell(text, orEmpty(image, w.Chance(30) ? "Cylindrical" : "flat"));
        AppendCell(text, orEmpty(image, w.Float(0, 2)));
        AppendCell(text, orEmpty(image, std::to_string(w.Between(0, 360))));
        AppendCell(text, orEmpty(audio, w.Url("audio", row, ".mp3")));
        AppendCell(text, orEmpty(audio, std::to_string(w.Between(0, 100))));
        AppendCell(text, orEmpty(video, w.Url("video", row, ".mp4")));
        AppendCell(text, orEmpty(video, w.Chance(30) ? "VideoAlpha" : "VideoOpaque"));
        AppendCell(text, orEmpty(video, w.Float(0, 3)));
        AppendCell(text, orEmpty(video, std::to_string(w.Between(-180, 180))));
        for (int axis = 0; axis < 3; ++axis) {
            AppendCell(text, orEmpty(video, w.Float(-1, 1)));
        }
        AppendCell(text, w.Bool());
        AppendCell(text, orEmpty(video, w.Chance(30) ? "cylinder" : "flat"));
        AppendCell(text, orEmpty(video, w.Float(0, 2)));
        AppendCell(text, orEmpty(video, std::to_string(w.Between(0, 360))));
        AppendCell(text, orEmpty(asset, w.Url("assets", row, ".zip")));
        for (int axis = 0; axis < 3; ++axis) {
            AppendCell(text, orEmpty(asset, w.Float(0, 2)));
        }
        for (int axis = 0; axis < 3; ++axis) {
            AppendCell(text, orEmpty(asset, std::to_string(w.Between(0, 359))));
        }
        for (int axis = 0; axis < 3; ++axis) {
            AppendCell(text, orEmpty(asset, w.Float(-1, 1)));
        }
        AppendCell(text, w.Bool());
        AppendCell(text, orEmpty(w.Chance(40), "https://example.com/more?row=" + std::to_string(row)));
        AppendCell(text, std::to_string(w.Between(1, 9)));
        AppendCell(text, std::to_string(w.Between(1, 12)));
        text += '\n';
    }
    return text;
}

// Built like MarkerTable, with seven cells to a row that must follow the field order of
// CategoryMetadata.
std::string CategoryTable(int rows) {
    std::string text;
    bool first = true;
    ForEachFieldOf<CategoryMetadata>([&](const auto& field) {
        AppendCell(text, field.name, first);
        first = false;
    });
    text += '\n';

    TableWriter w(7);
    for (int row = 1; row <= rows; ++row) {
        AppendCell(text, std::to_string(row), true);
        AppendCell(text, std::string(w.Word()) + " " + std::to_string(row));
        AppendCell(text, w.Prose(row));
        // Unlike orEmpty in MarkerTable, the conditional draws the address's random number only
        // when the cell is filled.
        AppendCell(text, w.Chance(80) ? w.Url("categories", row, ".png") : std::string());
        AppendCell(text, "Download");
        AppendCell(text, w.Chance(50) ? "Learn more" : "Tickets, times and prices");
        AppendCell(text, "https://example.com/category/" + std::to_string(row));
        text += '\n';
    }
    return text;
}

// Whether freeing the records counts: the reader's own cost is the read; a caller that replaces its
// catalog pays the free as well, mostly in the allocator.
enum class Freeing { kUntimed, kTimed };

// Parses the whole text once per iteration and ends the row with the reader's error if a parse
// fails. `text` must be ready before the call, so that generating it stays out of the timing.
template <class R>
void ReadGenerated(benchmark::State& state, const std::string& text, Freeing freeing) {
    std::size_t records = 0;
    for (auto _ : state) {
        auto result = ReadTable<R>(text, kEnUs);
        if (!result.ok()) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        records = result->size();
        benchmark::DoNotOptimize(result);
        // Left alone, `result` is destroyed at the end of the loop body, on the clock. For
        // kUntimed it is moved into an inner scope that ends while the timer is paused, leaving
        // only an emptied object to destroy afterwards.
        if (freeing == Freeing::kUntimed) {
            state.PauseTiming();
            { const auto freed = std::move(result); }
            state.ResumeTiming();
        }
    }
    // Totals over all iterations; the library divides them by the measured time to get rates.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.counters["table_bytes"] = static_cast<double>(text.size());
}

// Generated on the first call and then shared. The library may call a benchmark function several
// times while it settles the iteration count, and the static keeps those calls from building the
// table again.
const std::string& GeneratedMarkerTable() {
    static const std::string text = MarkerTable(kRows);
    return text;
}
const std::string& GeneratedCategoryTable() {
    static const std::string text = CategoryTable(kRows);
    return text;
}

void BM_ReadMarkerTable(benchmark::State& state) {
    ReadGenerated<SpreadsheetContentMetadata>(state, GeneratedMarkerTable(), Freeing::kUntimed);
}
BENCHMARK(BM_ReadMarkerTable)->Unit(benchmark::kMillisecond);

// Differs from BM_ReadMarkerTable only in what is timed, so the gap between the two is roughly the
// cost of freeing the records.
void BM_ReadAndFreeMarkerTable(benchmark::State& state) {
    ReadGenerated<SpreadsheetContentMetadata>(state, GeneratedMarkerTable(), Freeing::kTimed);
}
BENCHMARK(BM_ReadAndFreeMarkerTable)->Unit(benchmark::kMillisecond);

void BM_ReadCategoryTable(benchmark::State& state) {
    ReadGenerated<CategoryMetadata>(state, GeneratedCategoryTable(), Freeing::kUntimed);
}
BENCHMARK(BM_ReadCategoryTable)->Unit(benchmark::kMillisecond);

void BM_ReadAndFreeCategoryTable(benchmark::State& state) {
    ReadGenerated<CategoryMetadata>(state, GeneratedCategoryTable(), Freeing::kTimed);
}
BENCHMARK(BM_ReadAndFreeCategoryTable)->Unit(benchmark::kMillisecond);

// The split stage alone, every cell copied out into its own string.
void BM_SplitMarkerTable(benchmark::State& state) {
    const std::string& text = GeneratedMarkerTable();
    for (auto _ : state) {
        // `lines` is destroyed within the loop body, so releasing the cells counts in this figure.
        auto lines = SplitTableText(text);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitMarkerTable)->Unit(benchmark::kMillisecond);

// The JSON lines `sheetlens catalog markers` prints for the same table; compare with BM_ReadMarkerTable.
void BM_WriteMarkerJsonLines(benchmark::State& state) {
    // Read once before the loop, so parsing stays out of the writing time.
    auto records = ReadTable<SpreadsheetContentMetadata>(GeneratedMarkerTable(), kEnUs);
    if (!records.ok()) {
        state.SkipWithError(records.error().c_str());
        return;
    }
    std::size_t bytes = 0;
    // Kept outside the loop so that later iterations can reuse the grown buffer; clear() drops the
    // text but in practice keeps the capacity.
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const SpreadsheetContentMetadata& record : *records) {
            out += ToJsonLine(record);
            out += '\n';
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Counts the JSON written, not the table text read, so compare this row with the reading rows
    // by time or items per second rather than by bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records->size()));
}
BENCHMARK(BM_WriteMarkerJsonLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sheetlens

// Expands to main(), so it has to stand outside the namespaces.
BENCHMARK_MAIN();
