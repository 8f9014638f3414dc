// The catalog checker's two costly parts on one core: the table checks over a 1,000-row catalog
// offline, and the similar-markers check over 100 marker pictures (goal: each under 10 s).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "lint/catalog_lint.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"

namespace sheetlens {
namespace {

// Builds synthetic catalogs in memory and times the checker on them. The table benchmark passes
// two CSV texts through one LintRequest, while the picture benchmark skips CSV and hands
// CheckMarkerPictures ready links and pixels. Inputs are made before each timed loop, so only the
// checking is measured, and the finding count of the last pass is reported as a counter. The
// header's 17 columns set the order that the rows in Markers follow by position.
constexpr const char* kHeader =
    "Number,ImageTargetName,ImageTargetURL,ContentType,ImageURL,ImageScale,ImageType,VideoURL,VideoScale,"
    "AudioURL,AssetBundleURL,AssetScaleX,AssetScaleY,AssetScaleZ,Link,Version,CategoryID\n";

// Rows of every content kind over 20 categories, with a few of the faults editors make.
std::string Markers(int rows) {
    std::string csv = kHeader;
    for (int i = 0; i < rows; ++i) {
        const std::string base = fmt::format("https://cdn.test/c{}/", i % 20);
        // The kind comes from i % 4 and the category from i % 20: row 7 is an asset in category 7.
        // As 4 divides 20, each category holds a single kind.
        switch (i % 4) {
            case 0:
                csv += fmt::format(
                    "{0},Poster "
                    "{0},{1}m{0}.jpg,image,{1}p{0}.png,0.8,flat,,,,,,,,https://example.com/{0},1,{2}\n",
                    i, base, i % 20);
                break;
            case 1:
                // Empty columns are kept by their commas: the four after "video" skip ImageURL,
                // ImageScale and ImageType, so the address lands in VideoURL. A column added to
                // kHeader must be added to all four formats.
                csv += fmt::format("{0},Clip {0},{1}m{0}.png,video,,,,{1}v{0}.mp4,1,,,,,,,1,{2}\n", i, base,
                                   i % 20);
                break;
            case 2:
                csv += fmt::format("{0},Song {0},{1}m{0}.jpg,audio,,,,,,{1}a{0}.mp3,,,,,,2,{2}\n", i, base,
                                   i % 20);
                break;
            default:
                csv += fmt::format("{0},Model {0},{1}m{0}.jpg,asset,,,,,,,{1}android/model{0},1,1,0,,1,{2}\n",
                                   i, base, i % 20);
                break;
        }
    }
    return csv;
}

// The IDs 0 to 19 cover the range of i % 20 in Markers, so every CategoryID there has its row
// here.
std::string Categories() {
    std::string csv = "ID,Category,ImageURL,URL\n";
    for (int id = 0; id < 20; ++id) {
        csv += fmt::format("{0},Category {0},https://cdn.test/cat{0}.png,https://example.com/c{0}\n", id);
    }
    return csv;
}

void BM_LintThousandRowsOffline(benchmark::State& state) {
    const PngJpegPictureCodec codec;
    LintRequest request;
    request.markersText = Markers(1000);
    request.categoriesText = Categories();
    request.fetching = LinkFetching::Offline;
    LinkCheckServices services;
    // Only the address is stored, so the codec has to outlive the services.
    services.codec = &codec;
    std::size_t findings = 0;
    for (auto _ : state) {
        const LintOutcome outcome = LintCatalogTexts(request, services);
        findings = outcome.findings.size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_LintThousandRowsOffline)->Unit(benchmark::kMillisecond);

void BM_SimilarMarkers(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<ContentLink> links;
    MarkerPictures pictures;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string url = fmt::format("https://cdn.test/m{}.png", i);
        // Data starts at row 2, below the header, so picture 0 is reported at row 2.
        links.push_back({url,
                         LinkKind::MarkerPicture,
                         {{LintTable::Markers, static_cast<int>(i) + 2, "ImageTargetURL"}}});
        // Keyed by the same address as the link, with a different first argument for each picture
        // so that they are not all one image.
        pictures.emplace(url, ProceduralMarker(5000 + i, 480, 480));
    }
    MarkerCheckOptions options;
    std::size_t findings = 0;
    for (auto _ : state) {
        LintFindings found;
        CheckMarkerPictures(links, pictures, options, found);
        findings = found.size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
// Ten pictures form 45 pairs and a hundred form 4,950, so the two times show how the cost grows.
BENCHMARK(BM_SimilarMarkers)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace sheetlens

int main(int argc, char** argv) {
    // Set before any benchmark runs, which is why BENCHMARK_MAIN is not used here.
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
