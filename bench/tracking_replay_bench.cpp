// The tracker on frames from files, one program for every build: natively beside sheetlens_tracking_bench
// and compiled to WebAssembly for Node and the browser (bench/web), so that both run the same code on
// the same frames. The frames are sheetlens_tracking_bench's Tracking rows, written by
// `sheetlens_tracking_bench --write_frames=DIR` (see WriteClip there).
//
//   sheetlens_tracking_replay_bench CLIP_DIR [LOOPS]
//   sheetlens_tracking_replay_bench --memory TARGETS_DIR COUNT
//
// prints one JSON line per row:
//   Tracking/N   as sheetlens_tracking_bench's Tracking/engine/N: untimed until every marker is found
//                and once through the clip, then LOOPS times through it: the median pass's ms per
//                frame, and the share of frames with every marker tracked
//   Clip/N       a fresh tracker through the clip once from its first frame, recognition included, LOOPS
//                times: the median run's ms per frame; of the first run, the frames showing a marker and
//                those in which every marker shown was found, frames reporting a marker not in view, and
//                the corner error against the clip's known corners (mean of the four corners, px)
// The Tracking row runs on clips whose every frame shows every marker (clip.json's "rows").
//   Memory/N     (--memory) COUNT targets loaded from the target data in TARGETS_DIR: see MemoryRow
// The tracker runs on the calling thread (recognition too) and OpenCV on one thread.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/heap.h>
#endif

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>

#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"

namespace sheetlens {
namespace {

struct Known {
    std::string name;
    std::array<glm::vec2, 4> corners{};
};

struct Clip {
    // Targets tracked at once, and whether the Tracking row applies (every marker in every frame).
    std::size_t tracked = 1;
    bool trackingRow = false;
    std::vector<CameraFrame> frames;
    std::vector<std::vector<Known>> known;
    std::vector<ImageTargetParameters> markers;
};

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

Result<Clip> ReadClip(const std::string& dir) {
    std::vector<std::uint8_t> text;
    if (!ReadFile(dir + "/clip.json", text) || text.empty()) {
        return Error{"no clip.json in " + dir};
    }
    const nlohmann::json description = nlohmann::json::parse(text, nullptr, false);
    if (description.is_discarded()) {
        return Error{"clip.json is not JSON"};
    }
    Clip clip;
    clip.tracked = description.value("tracked", std::size_t{1});
    for (const nlohmann::json& row : description.value("rows", nlohmann::json::array())) {
        clip.trackingRow = clip.trackingRow || row == "Tracking";
    }
    const int width = description.value("width", 0);
    const int height = description.value("height", 0);
    const double framesPerSecond = description.value("framesPerSecond", 30.0);
    const auto frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> gray;
    if (!ReadFile(dir + "/frames.gray", gray) || frameBytes == 0 || gray.size() % frameBytes != 0) {
        return Error{"frames.gray does not hold whole frames of the clip's size"};
    }
    for (std::size_t f = 0; f < gray.size() / frameBytes; ++f) {
        CameraFrame frame;
        frame.index = static_cast<std::int64_t>(f);
        frame.time = static_cast<double>(f) / framesPerSecond;
        frame.image = {width, height, PixelFormat::Rgba8, std::vector<std::uint8_t>(frameBytes * 4)};
        const std::uint8_t* from = gray.data() + f * frameBytes;
        std::uint8_t* to = frame.image.pixels.data();
        for (std::size_t i = 0; i < frameBytes; ++i) {
            to[4 * i] = to[4 * i + 1] = to[4 * i + 2] = from[i];
            to[4 * i + 3] = 255;
        }
        clip.frames.push_back(std::move(frame));
    }
    for (const nlohmann::json& marker : description.value("markers", nlohmann::json::array())) {
        ImageTargetParameters parameters;
        parameters.name = marker.value("name", "");
        parameters.image.width = marker.value("width", 0);
        parameters.image.height = marker.value("height", 0);
        if (!ReadFile(dir + "/" + parameters.name + ".rgba", parameters.image.pixels) ||
            parameters.image.pixels.size() !=
                static_cast<std::size_t>(parameters.image.width) * parameters.image.height * 4) {
            return Error{"the picture of marker " + parameters.name + " is missing or of another size"};
        }
        clip.markers.push_back(std::move(parameters));
    }
    for (const nlohmann::json& frame : description.value("known", nlohmann::json::array())) {
        std::vector<Known> known;
        for (const nlohmann::json& target : frame) {
            Known entry{target.value("name", ""), {}};
            for (std::size_t i = 0; i < 4; ++i) {
                entry.corners[i] = {target["corners"][i][0].get<float>(),
                                    target["corners"][i][1].get<float>()};
            }
            known.push_back(std::move(entry));
        }
        clip.known.push_back(std::move(known));
    }
    if (clip.known.size() != clip.frames.size() || clip.markers.empty()) {
        return Error{"clip.json does not describe the frames of frames.gray"};
    }
    return clip;
}

// The tracker with the clip's markers loaded, tracking as many at once as the clip says.
class Replay {
  public:
    explicit Replay(const Clip& clip) : m_tracker(Settings(clip.tracked)) {
        for (const ImageTargetParameters& marker : clip.markers) {
            Result<ImageTarget> target = m_engine.CreateImageTarget(marker);
            if (!target) {
                std::fprintf(stderr, "marker %s refused: %s\n", marker.name.c_str(), target.error().c_str());
                continue;
            }
            m_listeners.push_back(std::make_unique<HeldTargetListener>(std::move(target).value()));
            m_tracker.LoadTarget(*m_listeners.back(), {});
        }
    }
    ~Replay() {
        for (const auto& listener : m_listeners) {
            m_tracker.UnloadTarget(*listener, {});
        }
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    const std::vector<TargetObservation>& Process(const CameraFrame& frame) {
        m_tracker.SetFrame(frame);
        m_tracker.Update();
        return m_tracker.Observations();
    }

  private:
    static OpenCvTrackingSettings Settings(std::size_t markers) {
        OpenCvTrackingSettings settings;
        settings.recognitionThread = RecognitionThread::Caller;
        settings.maxSimultaneousTargets = static_cast<int>(markers);
        return settings;
    }

    OpenCvImageTrackingEngine m_engine;
    OpenCvImageTracker m_tracker;
    std::vector<std::unique_ptr<HeldTargetListener>> m_listeners;
};

double Milliseconds(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void TrackingRow(const Clip& clip, int loops) {
    Replay replay(clip);
    const std::size_t count = clip.markers.size();
    std::size_t next = 0;
    while (next < clip.frames.size() && replay.Process(clip.frames[next]).size() < count) {
        ++next;
    }
    // Once through untimed as well: a WebAssembly engine compiles its fastest code only for code that
    // has run a while.
    for (std::size_t step = 0; step < clip.frames.size(); ++step) {
        replay.Process(clip.frames[next % clip.frames.size()]);
        ++next;
    }
    // One pass a batch; the median batch keeps a neighbour's burst on a shared machine out of the figure.
    std::vector<double> batchMs;
    std::size_t all = 0;
    for (int batch = 0; batch < loops; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t step = 0; step < clip.frames.size(); ++step) {
            all += replay.Process(clip.frames[next % clip.frames.size()]).size() == count ? 1 : 0;
            ++next;
        }
        batchMs.push_back(Milliseconds(std::chrono::steady_clock::now() - start) /
                          static_cast<double>(clip.frames.size()));
    }
    const std::size_t steps = clip.frames.size() * static_cast<std::size_t>(loops);
    std::printf("{\"row\":\"Tracking/%zu\",\"ms\":%.3f,\"frames\":%zu,\"tracked_rate\":%.3f}\n", count,
                Median(batchMs), steps, static_cast<double>(all) / static_cast<double>(steps));
}

void ClipRow(const Clip& clip, int loops) {
    std::vector<double> runMs;
    std::size_t shown = 0;
    std::size_t found = 0;
    std::size_t wrong = 0;
    std::vector<double> errors;
    for (int run = 0; run < loops; ++run) {
        Replay replay(clip);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t f = 0; f < clip.frames.size(); ++f) {
            const std::vector<TargetObservation>& seen = replay.Process(clip.frames[f]);
            if (run > 0) {
                continue;
            }
            const std::vector<Known>& inView = clip.known[f];
            std::size_t seenKnown = 0;
            for (const Known& known : inView) {
                auto match = std::find_if(seen.begin(), seen.end(), [&known](const TargetObservation& o) {
                    return o.name == known.name;
                });
                if (match == seen.end()) {
                    continue;
                }
                ++seenKnown;
                double sum = 0.0;
                for (std::size_t i = 0; i < 4; ++i) {
                    sum += glm::distance(match->corners[i], known.corners[i]);
                }
                errors.push_back(sum / 4.0);
            }
            shown += inView.empty() ? 0 : 1;
            found += !inView.empty() && seenKnown == inView.size() ? 1 : 0;
            wrong += seen.size() > seenKnown ? 1 : 0;
        }
        runMs.push_back(Milliseconds(std::chrono::steady_clock::now() - start) /
                        static_cast<double>(clip.frames.size()));
    }
    double mean = 0.0;
    for (double error : errors) {
        mean += error / static_cast<double>(errors.size());
    }
    std::printf(
        "{\"row\":\"Clip/%zu\",\"ms\":%.3f,\"frames\":%zu,\"shown_frames\":%zu,\"found_frames\":%zu,"
        "\"wrong_frames\":%zu,\"corner_error_mean_px\":%.3f,\"corner_error_median_px\":%.3f}\n",
        clip.markers.size(), Median(runMs), clip.frames.size(), shown, found, wrong, mean, Median(errors));
}

// Bytes the allocator has handed out and not had back: the same figure in both builds (a WebAssembly
// heap only grows, so its size says little about what a step keeps).
double AllocatedBytes() {
#ifdef __EMSCRIPTEN__
    return static_cast<double>(mallinfo().uordblks);
#else
    return static_cast<double>(mallinfo2().uordblks);
#endif
}

// Memory/N: N targets loaded from the target data files in DIR, taken over and over in name order, as
// sheetlens_tracking_bench's TargetMemory/rss loads them: what they keep allocated, in all and per
// target, and (WebAssembly) the heap's size afterwards.
int MemoryRow(const std::string& dir, std::size_t count) {
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".target") {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        data.emplace_back();
        if (!ReadFile(name, data.back())) {
            std::fprintf(stderr, "%s could not be read\n", name.c_str());
            return 1;
        }
    }
    if (data.empty()) {
        std::fprintf(stderr, "no .target files in %s\n", dir.c_str());
        return 1;
    }
    OpenCvImageTrackingEngine engine;
    OpenCvTrackingSettings settings;
    settings.recognitionThread = RecognitionThread::Caller;
    OpenCvImageTracker tracker(settings);
    std::vector<std::unique_ptr<HeldTargetListener>> listeners;
    const double before = AllocatedBytes();
    for (std::size_t i = 0; i < count; ++i) {
        Result<ImageTarget> target = engine.CreateImageTargetFromData(data[i % data.size()]);
        if (!target) {
            std::fprintf(stderr, "target data refused: %s\n", target.error().c_str());
            return 1;
        }
        listeners.push_back(std::make_unique<HeldTargetListener>(std::move(target).value()));
        tracker.LoadTarget(*listeners.back(), {});
    }
    const double kept = AllocatedBytes() - before;
#ifdef __EMSCRIPTEN__
    const double heap = static_cast<double>(emscripten_get_heap_size());
#else
    const double heap = 0.0;
#endif
    std::printf("{\"row\":\"Memory/%zu\",\"allocated_mb\":%.1f,\"per_target_kb\":%.1f,\"heap_mb\":%.1f}\n",
                count, kept / 1e6, kept / 1e3 / static_cast<double>(count), heap / 1e6);
    for (const auto& listener : listeners) {
        tracker.UnloadTarget(*listener, {});
    }
    return 0;
}

}  // namespace
}  // namespace sheetlens

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--memory") {
        return sheetlens::MemoryRow(argv[2], static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))));
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CLIP_DIR [LOOPS] | --memory TARGETS_DIR COUNT\n",
                     argc > 0 ? argv[0] : "replay");
        return 64;
    }
    const int loops = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    cv::setNumThreads(1);
    sheetlens::Result<sheetlens::Clip> clip = sheetlens::ReadClip(argv[1]);
    if (!clip) {
        std::fprintf(stderr, "%s\n", clip.error().c_str());
        return 1;
    }
    if (clip->trackingRow) {
        sheetlens::TrackingRow(clip.value(), loops);
    }
    sheetlens::ClipRow(clip.value(), loops);
    return 0;
}
