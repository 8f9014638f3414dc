// The preloading walk's memory per marker row: the headless app with the real OpenCV engine fetches a
// category whose rows share a few marker pictures from a server on 127.0.0.1, as the demo does, and the
// heap in use (mallinfo2) is compared before the walk and after it, once its targets are loaded.
// `bytes_per_row` is the growth of a table of `rows` rows beyond that of a table of one row per picture
// (what the pictures themselves cost: their targets, features and cached files' reads), per extra row.
// Goal: at most 50 KB a row for 10,000 rows on 10 pictures.

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "content_cache/download_content.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "tracking/generate_trackers.h"

namespace sheetlens {
namespace {

constexpr const char* kMarkerHeader =
    "\"Number\",\"ImageTargetName\",\"ImageTargetURL\",\"ContentType\",\"ImageURL\",\"ImageMaterial\","
    "\"ImageScale\",\"ImageOrientation\",\"ImagePositionX\",\"ImagePositionY\",\"ImagePositionZ\","
    "\"ImageLookAt\",\"ImageType\",\"ImageCylinderRadius\",\"ImageCylinderBlendAngle\",\"AudioURL\","
    "\"AudioVolume\",\"VideoURL\",\"VideoMaterial\",\"VideoScale\",\"VideoOrientation\",\"VideoPositionX\","
    "\"VideoPositionY\",\"VideoPositionZ\",\"VideoLookAt\",\"VideoType\",\"VideoCylinderRadius\","
    "\"VideoCylinderBlendAngle\",\"AssetBundleURL\",\"AssetScaleX\",\"AssetScaleY\",\"AssetScaleZ\","
    "\"AssetOrientationX\",\"AssetOrientationY\",\"AssetOrientationZ\",\"AssetPositionX\",\"AssetPositionY\","
    "\"AssetPositionZ\",\"AssetLookAt\",\"Link\",\"Version\",\"CategoryID\"\n";

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

std::string MakeTempDirectory(const char* what) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / fmt::format("sheetlens-{}-XXXXXX", what)).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// A served folder as the sample server reads it: both tables and `pictures` marker pictures, every row
// of one category, row i on picture i % pictures, each with a picture and a link of its own.
bool WriteCatalog(const std::filesystem::path& folder, int rows, int pictures) {
    std::filesystem::create_directories(folder / "content" / "markers");
    const PngJpegPictureCodec codec;
    for (int i = 0; i < pictures; ++i) {
        auto encoded = codec.EncodeJpeg(ProceduralMarker(static_cast<std::uint64_t>(i + 1), 1024, 768), 85);
        if (!encoded) {
            return false;
        }
        std::ofstream(folder / "content" / "markers" / fmt::format("marker{}.jpg", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(encoded->data()),
                   static_cast<std::streamsize>(encoded->size()));
    }
    std::filesystem::create_directories(folder / "content" / "categories");
    auto icon = codec.EncodePng(ProceduralMarker(99, 64, 64));
    if (!icon) {
        return false;
    }
    std::ofstream(folder / "content" / "categories" / "many.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(icon->data()), static_cast<std::streamsize>(icon->size()));
    std::ofstream markers(folder / "markers.csv");
    markers << kMarkerHeader;
    const std::string base = SampleServer::kSampleContentBase;
    for (int i = 0; i < rows; ++i) {
        markers << fmt::format(
            "\"{0}\",\"Marker {0}\",\"{1}/content/markers/marker{2}.jpg\",\"image\","
            "\"{1}/content/pictures/picture{0}.png\",\"ImageTransparent\",\"0.8\",\"0\",\"0\",\"0.05\",\"0\","
            "\"FALSE\",\"flat\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"FALSE\",\"\",\"\","
            "\"\","
            "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"FALSE\",\"https://example.com/row/"
            "{0}\",\"1\","
            "\"1\"\n",
            i + 1, base, i % pictures);
    }
    std::ofstream(folder / "categories.csv")
        << "\"ID\",\"Category\",\"Description\",\"ImageURL\",\"DownloadButtonName\",\"URLButtonName\","
           "\"URL\"\n"
           "\"1\",\"Many\",\"Rows on a few pictures.\",\"" +
               base + "/content/categories/many.png\",\"Download\",\"Learn more\",\"https://example.com\"\n";
    return static_cast<bool>(markers);
}

struct WalkOutcome {
    std::string error;
    // Heap growth from before the walk to after it, in bytes.
    double grown = 0;
    double frames = 0;
};

WalkOutcome MeasureWalk(int rows, int pictures) {
    WalkOutcome outcome;
    const std::filesystem::path served = MakeTempDirectory("walk-served");
    const std::string data = MakeTempDirectory("walk-data");
    if (!WriteCatalog(served, rows, pictures)) {
        outcome.error = "cannot write the catalog";
        return outcome;
    }
    {
        Result<std::unique_ptr<SampleServer>> server = SampleServer::Start(served.string());
        if (!server) {
            outcome.error = server.error();
            return outcome;
        }
        nlohmann::json settings = (*server)->Settings(data);
        settings["DownloadContent"]["debug"] = false;
        Result<std::unique_ptr<Session>> headless = Session::Create(settings, TrackerChoice::Camera);
        if (!headless) {
            outcome.error = headless.error();
            return outcome;
        }
        Session& v = **headless;
        ScriptRunner runner(v.engine(), v.logged());
        // Transfers from the server get wall-clock time while the catalog loads.
        runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
        Result<std::vector<ScriptStep>> opening = ParseScript(
            "wait-log Categories Amount: \nwait-active 1\nframes 2\nclick 1\n"
            "expect-active DownloadPanel\n");
        if (Status status = runner.Run(*opening); !status) {
            outcome.error = status.error();
            for (const std::string& line : v.logged()->Texts()) {
                std::fprintf(stderr, "  | %s\n", line.c_str());
            }
            return outcome;
        }
        v.logged()->Clear();
        const std::size_t before = HeapInUse();
        const long framesBefore = v.engine().time().frameCount;

        Result<std::vector<ScriptStep>> fetch = ParseScript("click DownloadButton\n");
        if (Status status = runner.Run(*fetch); !status) {
            outcome.error = status.error();
            return outcome;
        }
        auto* walk = v.engine().FindObjectOfType<DownloadContent>();
        auto* generation = v.engine().FindObjectOfType<GenerateTrackers>();
        SceneObject* start = v.engine().Find("StartPanel", IncludeInactive::Yes);
        // Only the first rows fetch pictures; the rest of the walk needs no pacing.
        runner.OnFrame({});
        const bool ended = runner.AdvanceUntil(
            [&] { return walk != nullptr && !walk->walking() && start != nullptr && start->activeSelf(); },
            rows * 1.0 + 120);
        runner.AdvanceFrames(10);  // the last targets load
        if (!ended || generation == nullptr ||
            generation->GeneratedTargetList.size() != static_cast<std::size_t>(rows)) {
            outcome.error =
                fmt::format("the walk did not generate every row's target ({} of {})",
                            generation != nullptr ? generation->GeneratedTargetList.size() : 0, rows);
            return outcome;
        }
        // The in-memory log is the scripts' (expect-log), not the app's: it is left out.
        v.logged()->Clear();
        outcome.grown = static_cast<double>(HeapInUse()) - static_cast<double>(before);
        outcome.frames = static_cast<double>(v.engine().time().frameCount - framesBefore);
    }
    std::filesystem::remove_all(served);
    std::filesystem::remove_all(data);
    return outcome;
}

void BM_WalkMemoryPerRow(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const int pictures = static_cast<int>(state.range(1));
    WalkOutcome pictureCost;
    WalkOutcome walked;
    for (auto _ : state) {
        pictureCost = MeasureWalk(pictures, pictures);
        walked = MeasureWalk(rows, pictures);
    }
    if (!pictureCost.error.empty() || !walked.error.empty()) {
        state.SkipWithError((pictureCost.error + walked.error).c_str());
        return;
    }
    state.counters["bytes_per_row"] = (walked.grown - pictureCost.grown) / (rows - pictures);
    state.counters["picture_bytes"] = pictureCost.grown / pictures;
    state.counters["walk_bytes"] = walked.grown;
    state.counters["frames"] = walked.frames;
}
BENCHMARK(BM_WalkMemoryPerRow)->Args({10000, 10})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
