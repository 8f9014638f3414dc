// Image tracking at 640x480 on one core: the OpenCV tracker against a naive pipeline (ORB features of the
// frame, brute-force matching, then a RANSAC homography against every loaded target on every frame), on
// the same synthetic frames in the same run, so that every figure is also a ratio.
//
// Rows and their counters (times in ms per frame unless said otherwise):
//   BuildTarget/{naive,engine}             one target from a 1024x1024 picture
//   Recognition/{naive,engine}/N           a frame searched for N loaded targets, nothing tracked yet
//   Tracking/{naive,engine}/N              a frame with N targets followed from the previous frame
//   Accuracy                               moving targets covering 25% to 100% of the frame, tilted up to
//                                          50 degrees, with blur and noise: found rate and corner error
//   FalseFounds/N                          1,000 frames with no loaded target in view (other markers are):
//                                          frames in which a target was reported
//   Jitter                                 RMS corner jitter of a still target, px
//   Viewpoint/{tilt50,tilt60,scale0.25,scale4}
//                                          views of one of ten loaded markers tilted 50 or 60 degrees, or
//                                          face-on at 0.25 or 4 times a reference size (a marker as tall as
//                                          half the frame; at 4 times only part of it is in view), each
//                                          searched from scratch: found rate and corner error
//   FrameCost/{1,1000}                     main-loop cost of each frame while one of 1 or 1,000 loaded
//                                          markers is tracked and recognition looks for more every 5th
//                                          frame, on the worker (five runs of 600 frames: median of the
//                                          runs' median and p99, the worst run's p99, runs whose p99 is
//                                          within 5 ms, the worker's cores) and, for comparison, within
//                                          the frame; the 1,000 row's median against the 1 row's
//   TrackCores/{opencv_default,one_thread} what `sheetlens track` does with a file (tracking, and
//                                          recognition within the frame while fewer than four are
//                                          tracked) with OpenCV's default pool and on one thread: cores
//                                          used and wall ms per frame
//   TargetMemory                           bytes a loaded 1024x1024 target keeps, the index's share too
//   TargetMemory/rss/1000                  what 1,000 loaded 1024x1024 targets (from target data) add to
//                                          the process's resident memory, per target
//   Unload/1000                            unloading 1,000 loaded targets one by one, ms in all
//   DrawnCorners/{fov40,fov75}             a marker filmed through a 40 or 75 degree lens, turning through
//                                          tilted poses: where its corners are drawn (the pose through the
//                                          lens the tracker took it with) against the truth, px, with the
//                                          default settings (the lens estimated) and with the old fixed
//                                          60 degrees; frames until the estimate stands
//   FocalEstimate                          the estimator's cost per tracked view, us
// `--write_frames=DIR` writes the Tracking rows' frames and markers to DIR/tracking1 and DIR/tracking4,
// part of the Accuracy row's to DIR/views and TargetMemory/rss's target data to DIR/targets instead (see
// WriteClips), for
// sheetlens_tracking_replay_bench on this and other builds.
// An engine timing row carries `naive_ms` and `speedup` (naive / engine) when its naive row ran before it,
// as it does in the default order. Quality rows run both pipelines and carry both figures and the ratio.
//
// Sections: fixtures, the two pipelines, the harness, timing rows, quality rows, lens rows, main.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/tracking/descriptor_index.h"
#include "platform/portable/tracking/focal_estimator.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"

namespace sheetlens {
namespace {

// ---- fixtures ----

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
// Loaded markers of the recognition rows; 1,000 of them at this size keep the run within a few GB.
constexpr int kMarkerSide = 400;
constexpr int kBuildSide = 1024;
constexpr int kBackgrounds = 20;
constexpr float kBlurSigma = 1.0F;
constexpr float kNoiseSigma = 4.0F;
// Loaded targets in the quality rows: enough to confuse, few enough for the naive pipeline to finish.
constexpr std::size_t kQualityTargets = 10;

std::string MarkerName(std::size_t index) {
    return fmt::format("marker-{:04}", index);
}
Image MarkerPicture(std::size_t index) {
    return ProceduralMarker(1000 + index, kMarkerSide, kMarkerSide);
}

std::vector<Image> Backgrounds() {
    std::vector<Image> backgrounds;
    for (int i = 0; i < kBackgrounds; ++i) {
        backgrounds.push_back(ProceduralBackground(static_cast<std::uint64_t>(i), kFrameWidth, kFrameHeight));
    }
    return backgrounds;
}

SyntheticCameraSettings NoisyCamera(std::uint64_t seed) {
    SyntheticCameraSettings settings;
    settings.width = kFrameWidth;
    settings.height = kFrameHeight;
    settings.blurSigma = kBlurSigma;
    settings.noiseSigma = kNoiseSigma;
    settings.seed = seed;
    return settings;
}

// A camera that shows the given markers (by corpus index); shots address them in this order.
SyntheticCameraSource CameraShowing(const std::vector<std::size_t>& markers, std::uint64_t seed) {
    std::vector<SyntheticTarget> targets;
    for (std::size_t marker : markers) {
        targets.push_back({MarkerName(marker), MarkerPicture(marker), 1.0F});
    }
    return std::move(SyntheticCameraSource::Create(NoisyCamera(seed), std::move(targets), Backgrounds()))
        .value();
}

SyntheticPlacement Place(const SyntheticCameraSource& camera, std::size_t target, const TargetView& view) {
    return {target, PoseForView(camera.Camera(), camera.Extent(target), view)};
}

CameraFrame Draw(const SyntheticCameraSource& camera, const SyntheticShot& shot, std::int64_t index) {
    return std::move(camera.Render(shot, index)).value();
}

// ---- the two pipelines ----

struct Seen {
    std::string name;
    std::array<glm::vec2, 4> corners{};
};

class Pipeline {
  public:
    virtual ~Pipeline() = default;

    // Builds a target from the picture and loads it; false when either step fails.
    virtual bool Add(const std::string& name, const Image& picture) = 0;
    virtual void RemoveLast() = 0;
    virtual std::size_t Count() const = 0;
    virtual std::vector<Seen> Process(const CameraFrame& frame) = 0;
    // Forgets what is tracked, so that the next frame is searched from scratch.
    virtual void Forget() = 0;
};

class NaivePipeline final : public Pipeline {
  public:
    struct Target {
        std::string name;
        cv::Size size;
        std::vector<cv::Point2f> points;
        cv::Mat descriptors;
    };

    // The same working size as the engine, so that neither wins by the size of its pictures.
    static constexpr int kWorkingSide = 512;
    static constexpr int kFeatures = 1000;
    static constexpr float kRatio = 0.8F;
    static constexpr int kMinInliers = 12;
    static constexpr double kReprojection = 5.0;

    Target Build(const std::string& name, const Image& picture) const {
        cv::Mat rgba(picture.height, picture.width, CV_8UC4,
                     const_cast<std::uint8_t*>(picture.pixels.data()));
        cv::Mat gray;
        cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
        const double shrink = static_cast<double>(kWorkingSide) / std::max(gray.cols, gray.rows);
        if (shrink < 1.0) {
            cv::resize(gray, gray, cv::Size(), shrink, shrink, cv::INTER_AREA);
        }
        Target target{name, gray.size(), {}, {}};
        std::vector<cv::KeyPoint> keypoints;
        m_orb->detectAndCompute(gray, cv::noArray(), keypoints, target.descriptors);
        for (const cv::KeyPoint& keypoint : keypoints) {
            target.points.push_back(keypoint.pt);
        }
        return target;
    }

    bool Add(const std::string& name, const Image& picture) override {
        Target target = Build(name, picture);
        if (target.points.size() < static_cast<std::size_t>(kMinInliers)) {
            return false;
        }
        m_targets.push_back(std::move(target));
        return true;
    }
    void RemoveLast() override { m_targets.pop_back(); }
    std::size_t Count() const override { return m_targets.size(); }
    void Forget() override {}

    std::vector<Seen> Process(const CameraFrame& frame) override {
        const Image& image = frame.image;
        cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
        cv::Mat gray;
        cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        m_orb->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
        std::vector<Seen> seen;
        if (descriptors.empty()) {
            return seen;
        }
        for (const Target& target : m_targets) {
            std::vector<std::vector<cv::DMatch>> matches;
            m_matcher.knnMatch(descriptors, target.descriptors, matches, 2);
            std::vector<cv::Point2f> from;
            std::vector<cv::Point2f> to;
            for (const auto& pair : matches) {
                if (pair.size() == 2 && pair[0].distance < kRatio * pair[1].distance) {
                    from.push_back(target.points[static_cast<std::size_t>(pair[0].trainIdx)]);
                    to.push_back(keypoints[static_cast<std::size_t>(pair[0].queryIdx)].pt);
                }
            }
            if (from.size() < static_cast<std::size_t>(kMinInliers)) {
                continue;
            }
            std::vector<std::uint8_t> inliers;
            cv::Mat homography = cv::findHomography(from, to, cv::RANSAC, kReprojection, inliers);
            if (homography.empty() || cv::countNonZero(inliers) < kMinInliers) {
                continue;
            }
            const float right = static_cast<float>(target.size.width) - 0.5F;
            const float bottom = static_cast<float>(target.size.height) - 0.5F;
            std::vector<cv::Point2f> outline = {
                {-0.5F, -0.5F}, {right, -0.5F}, {right, bottom}, {-0.5F, bottom}};
            cv::perspectiveTransform(outline, outline, homography);
            Seen entry{target.name, {}};
            for (std::size_t i = 0; i < 4; ++i) {
                entry.corners[i] = glm::vec2(outline[i].x, outline[i].y);
            }
            seen.push_back(std::move(entry));
        }
        return seen;
    }

  private:
    cv::Ptr<cv::ORB> m_orb = cv::ORB::create(kFeatures);
    cv::BFMatcher m_matcher{cv::NORM_HAMMING};
    std::vector<Target> m_targets;
};

class EnginePipeline final : public Pipeline {
  public:
    explicit EnginePipeline(OpenCvTrackingSettings settings = {}) : m_tracker(std::move(settings)) {}
    ~EnginePipeline() override {
        while (!m_listeners.empty()) {
            RemoveLast();
        }
    }

    OpenCvImageTrackingEngine& Engine() { return m_engine; }
    OpenCvImageTracker& Tracker() { return m_tracker; }

    bool Add(const std::string& name, const Image& picture) override {
        Result<ImageTarget> target = m_engine.CreateImageTarget({picture, name, "", "", 1.0F});
        if (!target) {
            return false;
        }
        auto listener = std::make_unique<HeldTargetListener>(std::move(target).value());
        bool loaded = false;
        m_tracker.LoadTarget(*listener, [&loaded](const ImageTarget*, bool success) { loaded = success; });
        if (loaded) {
            m_listeners.push_back(std::move(listener));
        }
        return loaded;
    }
    void RemoveLast() override {
        m_tracker.UnloadTarget(*m_listeners.back(), {});
        m_listeners.pop_back();
    }
    std::size_t Count() const override { return m_listeners.size(); }
    void Forget() override { m_tracker.ResetTracking(); }

    std::vector<Seen> Process(const CameraFrame& frame) override {
        m_tracker.SetFrame(frame);
        // The app's road: the listener walk, which runs the frame's tracking and recognition.
        m_tracker.Update();
        std::vector<Seen> seen;
        for (const TargetObservation& observation : m_tracker.Observations()) {
            seen.push_back({observation.name, observation.corners});
        }
        return seen;
    }

  private:
    OpenCvImageTrackingEngine m_engine;
    OpenCvImageTracker m_tracker;
    std::vector<std::unique_ptr<HeldTargetListener>> m_listeners;
};

enum class Kind : std::uint8_t { Naive, Engine };

const char* KindName(Kind kind) {
    return kind == Kind::Naive ? "naive" : "engine";
}

// Within the frame: a timed frame then includes its recognition, and a search from scratch ends in it.
OpenCvTrackingSettings InlineSettings() {
    OpenCvTrackingSettings settings;
    settings.recognitionThread = RecognitionThread::Caller;
    return settings;
}

std::unique_ptr<Pipeline> MakePipeline(Kind kind, OpenCvTrackingSettings settings = InlineSettings()) {
    if (kind == Kind::Naive) {
        return std::make_unique<NaivePipeline>();
    }
    return std::make_unique<EnginePipeline>(std::move(settings));
}

// Markers 0 .. count-1 of the corpus, loaded in order.
void LoadMarkers(Pipeline& pipeline, std::size_t count) {
    while (pipeline.Count() > count) {
        pipeline.RemoveLast();
    }
    while (pipeline.Count() < count) {
        if (!pipeline.Add(MarkerName(pipeline.Count()), MarkerPicture(pipeline.Count()))) {
            // Every corpus marker is rich in detail; a refusal means the corpus or a pipeline broke.
            std::abort();
        }
    }
}

float CornerError(const std::array<glm::vec2, 4>& seen, const std::array<glm::vec2, 4>& known) {
    float sum = 0.0F;
    for (std::size_t i = 0; i < 4; ++i) {
        sum += glm::distance(seen[i], known[i]);
    }
    return sum / 4.0F;
}

const Seen* FindSeen(const std::vector<Seen>& seen, const std::string& name) {
    auto found =
        std::find_if(seen.begin(), seen.end(), [&name](const Seen& entry) { return entry.name == name; });
    return found == seen.end() ? nullptr : &*found;
}

double Percentile(std::vector<float> values, double fraction) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// ---- the harness ----

// What the rows share across Google Benchmark's repeated calls: the loaded corpus of each pipeline
// (building 1,000 targets once), and the naive rows' figures for the engine rows' ratios.
class Harness {
  public:
    Pipeline& Corpus(Kind kind, std::size_t count) {
        std::unique_ptr<Pipeline>& pipeline = m_corpus[kind];
        if (!pipeline) {
            pipeline = MakePipeline(kind);
        }
        LoadMarkers(*pipeline, count);
        return *pipeline;
    }

    void Record(const std::string& figure, double naiveMs) { m_naiveMs[figure] = naiveMs; }
    std::optional<double> Recorded(const std::string& figure) const {
        auto found = m_naiveMs.find(figure);
        return found == m_naiveMs.end() ? std::nullopt : std::optional<double>(found->second);
    }

    // Per-frame time of an engine row with its naive counterpart.
    void Report(benchmark::State& state, const std::string& figure, double engineMs) const {
        state.counters["ms"] = engineMs;
        auto naive = m_naiveMs.find(figure);
        if (naive != m_naiveMs.end()) {
            state.counters["naive_ms"] = naive->second;
            state.counters["speedup"] = naive->second / engineMs;
        }
    }

  private:
    std::map<Kind, std::unique_ptr<Pipeline>> m_corpus;
    std::map<std::string, double> m_naiveMs;
};

// Runs `step` once per iteration and gives the mean wall time of a step in milliseconds.
template <class Step>
double TimeSteps(benchmark::State& state, Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        step();
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void ReportTime(benchmark::State& state, Harness& harness, Kind kind, const std::string& figure, double ms) {
    if (kind == Kind::Naive) {
        harness.Record(figure, ms);
        state.counters["ms"] = ms;
    } else {
        harness.Report(state, figure, ms);
    }
}

// ---- timing rows ----

void BuildTarget(benchmark::State& state, Harness& harness, Kind kind) {
    const Image picture = ProceduralMarker(77, kBuildSide, kBuildSide);
    double ms = 0.0;
    if (kind == Kind::Naive) {
        NaivePipeline naive;
        ms = TimeSteps(state, [&] { benchmark::DoNotOptimize(naive.Build("poster", picture)); });
    } else {
        OpenCvImageTrackingEngine engine;
        const ImageTargetParameters parameters{picture, "poster", "", "", 1.0F};
        ms = TimeSteps(state, [&] {
            Result<ImageTarget> target = engine.CreateImageTarget(parameters);
            if (!target) {
                state.SkipWithError(target.error().c_str());
            }
            benchmark::DoNotOptimize(target);
        });
    }
    ReportTime(state, harness, kind, "BuildTarget", ms);
}

// Sixteen frames, each with one loaded marker at a random view; the pipeline forgets before each, so
// that every frame is a search over all loaded targets. The found rate is over the timed frames.
void Recognition(benchmark::State& state, Harness& harness, Kind kind, std::size_t loaded) {
    constexpr std::size_t kFrames = 16;
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < kFrames; ++i) {
        shown.push_back(i * loaded / kFrames);
    }
    SyntheticCameraSource camera = CameraShowing(shown, 11);
    std::mt19937_64 random(loaded);
    std::vector<CameraFrame> frames;
    for (std::size_t i = 0; i < kFrames; ++i) {
        TargetView view = RandomView(random, camera.Camera(), camera.Extent(i), {});
        frames.push_back(
            Draw(camera, {{Place(camera, i, view)}, i % kBackgrounds}, static_cast<std::int64_t>(i)));
    }
    Pipeline& pipeline = harness.Corpus(kind, loaded);

    std::size_t next = 0;
    std::size_t found = 0;
    const double ms = TimeSteps(state, [&] {
        const CameraFrame& frame = frames[next % kFrames];
        ++next;
        pipeline.Forget();
        found += FindSeen(pipeline.Process(frame), frame.known[0].name) != nullptr ? 1 : 0;
    });
    ReportTime(state, harness, kind, fmt::format("Recognition/{}", loaded), ms);
    state.counters["found_rate"] =
        static_cast<double>(found) / static_cast<double>(std::max<std::size_t>(1, next));
}

// `count` markers drifting and turning slowly in their own parts of the frame, in a loop of 120 frames
// whose last frame leads smoothly into its first.
std::vector<CameraFrame> DriftingFrames(std::size_t count) {
    constexpr int kLoop = 120;
    std::vector<std::size_t> markers(count);
    for (std::size_t i = 0; i < count; ++i) {
        markers[i] = i;
    }
    SyntheticCameraSource camera = CameraShowing(markers, 21);
    std::vector<CameraFrame> frames;
    for (int f = 0; f < kLoop; ++f) {
        const float phase = 2.0F * std::numbers::pi_v<float> * static_cast<float>(f) / kLoop;
        SyntheticShot shot;
        shot.background = 3;
        for (std::size_t i = 0; i < count; ++i) {
            const float own = phase + static_cast<float>(i);
            TargetView view;
            if (count == 1) {
                view.coverage = 0.4F + 0.1F * std::sin(own);
                view.centre = glm::vec2(0.5F + 0.08F * std::cos(own), 0.5F + 0.06F * std::sin(2.0F * own));
            } else {
                view.coverage = 0.12F;
                view.centre = glm::vec2(0.25F + 0.5F * static_cast<float>(i % 2) + 0.03F * std::cos(own),
                                        0.25F + 0.5F * static_cast<float>(i / 2) + 0.03F * std::sin(own));
            }
            view.tiltDegrees = 15.0F + 10.0F * std::sin(own);
            view.tiltAxisDegrees = 40.0F * static_cast<float>(i);
            view.rollDegrees = 10.0F * std::sin(own);
            shot.placements.push_back(Place(camera, i, view));
        }
        frames.push_back(Draw(camera, shot, f));
    }
    return frames;
}

void Tracking(benchmark::State& state, Harness& harness, Kind kind, std::size_t tracked) {
    const std::vector<CameraFrame> frames = DriftingFrames(tracked);
    OpenCvTrackingSettings settings = InlineSettings();
    settings.maxSimultaneousTargets = static_cast<int>(tracked);
    std::unique_ptr<Pipeline> pipeline = MakePipeline(kind, settings);
    LoadMarkers(*pipeline, tracked);
    // Untimed: until every marker is found, so that the timed frames follow them.
    std::size_t next = 0;
    while (next < frames.size() && pipeline->Process(frames[next]).size() < tracked) {
        ++next;
    }
    std::size_t all = 0;
    std::size_t steps = 0;
    const double ms = TimeSteps(state, [&] {
        all += pipeline->Process(frames[next % frames.size()]).size() == tracked ? 1 : 0;
        ++next;
        ++steps;
    });
    ReportTime(state, harness, kind, fmt::format("Tracking/{}", tracked), ms);
    state.counters["tracked_rate"] =
        static_cast<double>(all) / static_cast<double>(std::max<std::size_t>(1, steps));
}

// ---- quality rows ----

struct Tally {
    std::size_t shown = 0;
    std::size_t found = 0;
    std::size_t firstShown = 0;
    std::size_t firstFound = 0;
    // Frames with a target reported that was not in view.
    std::size_t wrong = 0;
    std::vector<float> errors;
};

void Score(Tally& tally, const std::vector<Seen>& seen, const CameraFrame& frame, bool first) {
    for (const Seen& entry : seen) {
        if (std::none_of(frame.known.begin(), frame.known.end(),
                         [&entry](const KnownTargetPose& known) { return known.name == entry.name; })) {
            ++tally.wrong;
            break;
        }
    }
    for (const KnownTargetPose& known : frame.known) {
        ++tally.shown;
        tally.firstShown += first ? 1 : 0;
        if (const Seen* match = FindSeen(seen, known.name)) {
            ++tally.found;
            tally.firstFound += first ? 1 : 0;
            tally.errors.push_back(CornerError(match->corners, known.corners));
        }
    }
}

double Rate(std::size_t part, std::size_t whole) {
    return whole == 0 ? std::nan("") : static_cast<double>(part) / static_cast<double>(whole);
}

// Passes of one of ten markers (pass % 10), each moving from a random view (coverage 25% to 100%, tilt up
// to 50 degrees) a third of the way towards another over 15 frames, with two empty frames between; `see`
// gets each frame and whether it is its pass's first.
constexpr int kAccuracyPasses = 40;
constexpr int kPassFrames = 15;

SyntheticCameraSource AccuracyCamera() {
    std::vector<std::size_t> markers(kQualityTargets);
    for (std::size_t i = 0; i < kQualityTargets; ++i) {
        markers[i] = i;
    }
    return CameraShowing(markers, 31);
}

template <class See>
void AccuracyFrames(const SyntheticCameraSource& camera, int passes, See&& see) {
    std::mt19937_64 random(5);
    std::int64_t index = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const std::size_t target = static_cast<std::size_t>(pass) % kQualityTargets;
        const TargetView from = RandomView(random, camera.Camera(), camera.Extent(target), {});
        const TargetView towards = RandomView(random, camera.Camera(), camera.Extent(target), {});
        const TargetView to = MixViews(from, towards, 1.0F / 3.0F);
        const std::size_t background = static_cast<std::size_t>(pass) % kBackgrounds;
        for (int f = 0; f < kPassFrames + 2; ++f) {
            SyntheticShot shot{{}, background};
            if (f < kPassFrames) {
                const float t = static_cast<float>(f) / (kPassFrames - 1);
                shot.placements.push_back(Place(camera, target, MixViews(from, to, t)));
            }
            see(Draw(camera, shot, index++), f == 0);
        }
    }
}

// Forty passes of AccuracyFrames with the ten markers loaded.
void Accuracy(benchmark::State& state) {
    const SyntheticCameraSource camera = AccuracyCamera();
    std::array<std::unique_ptr<Pipeline>, 2> pipelines = {MakePipeline(Kind::Naive),
                                                          MakePipeline(Kind::Engine)};
    for (auto& pipeline : pipelines) {
        LoadMarkers(*pipeline, kQualityTargets);
    }
    std::array<Tally, 2> tallies;
    for (auto _ : state) {
        AccuracyFrames(camera, kAccuracyPasses, [&](const CameraFrame& frame, bool first) {
            for (std::size_t p = 0; p < 2; ++p) {
                Score(tallies[p], pipelines[p]->Process(frame), frame, first);
            }
        });
    }
    const Tally& naive = tallies[0];
    const Tally& engine = tallies[1];
    state.counters["found_rate"] = Rate(engine.found, engine.shown);
    state.counters["first_frame_found_rate"] = Rate(engine.firstFound, engine.firstShown);
    state.counters["median_px"] = Percentile(engine.errors, 0.5);
    state.counters["p95_px"] = Percentile(engine.errors, 0.95);
    state.counters["wrong_frames"] = static_cast<double>(engine.wrong);
    state.counters["naive_found_rate"] = Rate(naive.found, naive.shown);
    state.counters["naive_median_px"] = Percentile(naive.errors, 0.5);
    state.counters["naive_p95_px"] = Percentile(naive.errors, 0.95);
    state.counters["naive_wrong_frames"] = static_cast<double>(naive.wrong);
    state.counters["median_px_ratio"] = Percentile(engine.errors, 0.5) / Percentile(naive.errors, 0.5);
}

// 1,000 frames over varied backgrounds, each with up to two markers that are not loaded, at random views.
std::vector<SyntheticShot> DistractorShots(const SyntheticCameraSource& camera, std::size_t frames) {
    std::mt19937_64 random(99);
    std::vector<SyntheticShot> shots;
    const ViewRanges ranges{0.1F, 0.6F, 50.0F};
    for (std::size_t i = 0; i < frames; ++i) {
        SyntheticShot shot{{}, i % kBackgrounds};
        const std::size_t count = i % 3;
        for (std::size_t d = 0; d < count; ++d) {
            const std::size_t target = (i + d) % camera.Targets().size();
            shot.placements.push_back(
                Place(camera, target, RandomView(random, camera.Camera(), camera.Extent(target), ranges)));
        }
        shots.push_back(std::move(shot));
    }
    return shots;
}

SyntheticCameraSource DistractorCamera() {
    std::vector<SyntheticTarget> distractors;
    for (std::uint64_t i = 0; i < 16; ++i) {
        distractors.push_back(
            {fmt::format("distractor-{}", i), ProceduralMarker(900000 + i, kMarkerSide, kMarkerSide), 1.0F});
    }
    return std::move(SyntheticCameraSource::Create(NoisyCamera(41), std::move(distractors), Backgrounds()))
        .value();
}

constexpr std::size_t kEmptyFrames = 1000;

// Both pipelines with ten loaded targets.
void FalseFounds(benchmark::State& state) {
    SyntheticCameraSource camera = DistractorCamera();
    const std::vector<SyntheticShot> shots = DistractorShots(camera, kEmptyFrames);
    std::array<std::unique_ptr<Pipeline>, 2> pipelines = {MakePipeline(Kind::Naive),
                                                          MakePipeline(Kind::Engine)};
    std::array<std::size_t, 2> falseFrames{};
    for (auto& pipeline : pipelines) {
        LoadMarkers(*pipeline, kQualityTargets);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < shots.size(); ++i) {
            const CameraFrame frame = Draw(camera, shots[i], static_cast<std::int64_t>(i));
            for (std::size_t p = 0; p < 2; ++p) {
                falseFrames[p] += pipelines[p]->Process(frame).empty() ? 0 : 1;
            }
        }
    }
    state.counters["frames"] = static_cast<double>(kEmptyFrames);
    state.counters["false_found_frames"] = static_cast<double>(falseFrames[1]);
    state.counters["naive_false_found_frames"] = static_cast<double>(falseFrames[0]);
}

// The engine alone with the whole corpus loaded; the naive pipeline would take hours here.
void FalseFoundsAmongMany(benchmark::State& state, Harness& harness, std::size_t loaded) {
    SyntheticCameraSource camera = DistractorCamera();
    const std::vector<SyntheticShot> shots = DistractorShots(camera, kEmptyFrames);
    Pipeline& pipeline = harness.Corpus(Kind::Engine, loaded);
    pipeline.Forget();
    std::size_t falseFrames = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < shots.size(); ++i) {
            falseFrames +=
                pipeline.Process(Draw(camera, shots[i], static_cast<std::int64_t>(i))).empty() ? 0 : 1;
        }
    }
    state.counters["frames"] = static_cast<double>(kEmptyFrames);
    state.counters["false_found_frames"] = static_cast<double>(falseFrames);
}

struct Spread {
    double jitter = 0.0;
    double bias = 0.0;
    std::size_t frames = 0;
};

// Corner RMS deviation from the corners' own mean, and the mean's distance from the truth.
Spread SpreadOf(const std::vector<std::array<glm::vec2, 4>>& corners, const std::array<glm::vec2, 4>& truth) {
    Spread spread;
    spread.frames = corners.size();
    if (corners.empty()) {
        return spread;
    }
    std::array<glm::dvec2, 4> mean{};
    for (const auto& frame : corners) {
        for (std::size_t i = 0; i < 4; ++i) {
            mean[i] += glm::dvec2(frame[i]) / static_cast<double>(corners.size());
        }
    }
    double squares = 0.0;
    for (const auto& frame : corners) {
        for (std::size_t i = 0; i < 4; ++i) {
            const glm::dvec2 offset = glm::dvec2(frame[i]) - mean[i];
            squares += glm::dot(offset, offset);
        }
    }
    spread.jitter = std::sqrt(squares / static_cast<double>(corners.size() * 4));
    for (std::size_t i = 0; i < 4; ++i) {
        spread.bias += glm::distance(mean[i], glm::dvec2(truth[i])) / 4.0;
    }
    return spread;
}

// A still marker (40% of the frame, tilted 20 degrees) under fresh noise in each of 200 frames; the
// first 30 let the engine's filter settle.
void Jitter(benchmark::State& state) {
    constexpr int kFrames = 200;
    constexpr int kSettle = 30;
    SyntheticCameraSource camera = CameraShowing({0}, 51);
    const SyntheticShot shot{{Place(camera, 0, {0.4F, 20.0F, 30.0F, 10.0F, {0.5F, 0.5F}})}, 4};
    std::array<std::unique_ptr<Pipeline>, 2> pipelines = {MakePipeline(Kind::Naive),
                                                          MakePipeline(Kind::Engine)};
    for (auto& pipeline : pipelines) {
        LoadMarkers(*pipeline, 1);
    }
    std::array<std::vector<std::array<glm::vec2, 4>>, 2> corners;
    std::array<glm::vec2, 4> truth{};
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const CameraFrame frame = Draw(camera, shot, f);
            truth = frame.known[0].corners;
            for (std::size_t p = 0; p < 2; ++p) {
                std::vector<Seen> seen = pipelines[p]->Process(frame);
                if (const Seen* match = FindSeen(seen, frame.known[0].name);
                    match != nullptr && f >= kSettle) {
                    corners[p].push_back(match->corners);
                }
            }
        }
    }
    const Spread naive = SpreadOf(corners[0], truth);
    const Spread engine = SpreadOf(corners[1], truth);
    state.counters["jitter_px"] = engine.jitter;
    state.counters["bias_px"] = engine.bias;
    state.counters["tracked_frames"] = static_cast<double>(engine.frames);
    state.counters["naive_jitter_px"] = naive.jitter;
    state.counters["naive_bias_px"] = naive.bias;
    state.counters["naive_tracked_frames"] = static_cast<double>(naive.frames);
    state.counters["jitter_ratio"] = engine.jitter / naive.jitter;
}

// ---- viewpoint, frame cost, memory and unloading rows ----

// Forty views of one of ten loaded markers, each searched from scratch: tilted `tilt` degrees about a
// random axis at 25% coverage, or face-on at `scale` times a reference marker as tall as half the frame,
// with a random roll and a centre that wanders (at 4 times, a different part of the marker is in view).
void Viewpoint(benchmark::State& state, float tilt, float scale) {
    constexpr int kViews = 40;
    std::vector<std::size_t> markers(kQualityTargets);
    for (std::size_t i = 0; i < kQualityTargets; ++i) {
        markers[i] = i;
    }
    SyntheticCameraSource camera = CameraShowing(markers, 61);
    OpenCvTrackingSettings settings = InlineSettings();
    settings.filter.enabled = false;
    EnginePipeline pipeline(settings);
    LoadMarkers(pipeline, kQualityTargets);
    const float reference = 0.25F * static_cast<float>(kFrameHeight) / static_cast<float>(kFrameWidth);
    Tally tally;
    for (auto _ : state) {
        std::mt19937_64 random(static_cast<std::uint64_t>(tilt * 10 + scale * 100));
        std::uniform_real_distribution<float> unit(0.0F, 1.0F);
        for (int v = 0; v < kViews; ++v) {
            const std::size_t target = static_cast<std::size_t>(v) % kQualityTargets;
            TargetView view;
            view.rollDegrees = 360.0F * unit(random);
            if (scale > 0.0F) {
                view.coverage = reference * scale * scale;
                const float wander = scale > 1.0F ? 0.35F : 0.2F;
                view.centre = glm::vec2(0.5F + wander * (2.0F * unit(random) - 1.0F),
                                        0.5F + wander * (2.0F * unit(random) - 1.0F));
            } else {
                view.coverage = 0.25F;
                view.tiltDegrees = tilt;
                view.tiltAxisDegrees = 180.0F * unit(random);
                view.centre = glm::vec2(0.5F + 0.1F * (2.0F * unit(random) - 1.0F), 0.5F);
            }
            const CameraFrame frame =
                Draw(camera, {{Place(camera, target, view)}, static_cast<std::size_t>(v) % kBackgrounds}, v);
            pipeline.Forget();
            Score(tally, pipeline.Process(frame), frame, true);
        }
    }
    state.counters["found_rate"] = Rate(tally.found, tally.shown);
    state.counters["median_px"] = Percentile(tally.errors, 0.5);
    state.counters["p95_px"] = Percentile(tally.errors, 0.95);
    state.counters["wrong_frames"] = static_cast<double>(tally.wrong);
}

struct FrameCosts {
    std::vector<float> ms;
    std::size_t tracked = 0;
    // Of the recognition worker, over the run's wall time.
    double workerCores = 0.0;
};

// Six hundred frames of marker 0 drifting, with `loaded` markers loaded and up to four tracked.
FrameCosts TimeFrames(EnginePipeline& pipeline, const std::vector<CameraFrame>& frames, std::size_t& next) {
    constexpr std::size_t kFrames = 600;
    FrameCosts costs;
    // Untimed: until the marker is found.
    for (std::size_t tries = 0; tries < 300 && pipeline.Process(frames[next % frames.size()]).empty();
         ++tries, ++next) {
        pipeline.Tracker().WaitForRecognition();
    }
    const double cpuBefore = pipeline.Tracker().RecognitionCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kFrames; ++i, ++next) {
        const CameraFrame& frame = frames[next % frames.size()];
        const auto start = std::chrono::steady_clock::now();
        const std::size_t seen = pipeline.Process(frame).size();
        const std::chrono::duration<float, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        costs.ms.push_back(elapsed.count());
        costs.tracked += seen > 0 ? 1 : 0;
        // The camera's pace: a frame every 33 ms leaves the worker its time; sleeping stands for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    costs.workerCores = (pipeline.Tracker().RecognitionCpuSeconds() - cpuBefore) / wall.count();
    return costs;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? std::nan("") : values[values.size() / 2];
}

// Five runs of six hundred frames with the worker (the goal holds in each), one within the frame for
// comparison. The 1,000 row carries the one-loaded row's median when that ran before it.
void FrameCost(benchmark::State& state, Harness& harness, std::size_t loaded) {
    constexpr int kRuns = 5;
    constexpr double kGoalMs = 5.0;
    const std::vector<CameraFrame> frames = DriftingFrames(1);
    std::vector<FrameCosts> runs;
    FrameCosts inline_;
    for (auto _ : state) {
        runs.clear();
        for (RecognitionThread thread : {RecognitionThread::Worker, RecognitionThread::Caller}) {
            OpenCvTrackingSettings settings;
            settings.recognitionThread = thread;
            settings.maxSimultaneousTargets = 4;
            EnginePipeline pipeline(settings);
            LoadMarkers(pipeline, loaded);
            std::size_t next = 0;
            if (thread == RecognitionThread::Worker) {
                for (int run = 0; run < kRuns; ++run) {
                    runs.push_back(TimeFrames(pipeline, frames, next));
                }
            } else {
                inline_ = TimeFrames(pipeline, frames, next);
            }
        }
    }
    std::vector<double> medians;
    std::vector<double> p99s;
    std::vector<double> cores;
    double worst = 0.0;
    std::size_t tracked = 0;
    std::size_t count = 0;
    int within = 0;
    for (const FrameCosts& run : runs) {
        medians.push_back(Percentile(run.ms, 0.5));
        p99s.push_back(Percentile(run.ms, 0.99));
        cores.push_back(run.workerCores);
        worst = std::max<double>(worst, *std::max_element(run.ms.begin(), run.ms.end()));
        tracked += run.tracked;
        count += run.ms.size();
        within += p99s.back() <= kGoalMs ? 1 : 0;
    }
    const double median = Median(medians);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = Median(p99s);
    state.counters["worst_p99_ms"] = *std::max_element(p99s.begin(), p99s.end());
    state.counters["runs_p99_within_5ms"] = within;
    state.counters["max_ms"] = worst;
    state.counters["tracked_rate"] = Rate(tracked, count);
    state.counters["worker_cores"] = Median(cores);
    state.counters["inline_median_ms"] = Percentile(inline_.ms, 0.5);
    state.counters["inline_p99_ms"] = Percentile(inline_.ms, 0.99);
    state.counters["inline_max_ms"] = *std::max_element(inline_.ms.begin(), inline_.ms.end());
    if (loaded == 1) {
        harness.Record("FrameCost/1", median);
    } else if (std::optional<double> one = harness.Recorded("FrameCost/1")) {
        state.counters["one_loaded_median_ms"] = *one;
        state.counters["median_ratio"] = median / *one;
    }
}

void TargetMemory(benchmark::State& state) {
    const Image picture = ProceduralMarker(77, kBuildSide, kBuildSide);
    OpenCvImageTrackingEngine engine;
    Result<ImageTarget> target = engine.CreateImageTarget({picture, "poster", "", "", 1.0F});
    if (!target) {
        state.SkipWithError(target.error().c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(target->model);
    }
    const auto& features = std::dynamic_pointer_cast<const OpenCvTargetModel>(target->model)->Features();
    double pictures = 0.0;
    double corners = 0.0;
    for (const TrackingLevel& level : features.levels) {
        pictures += static_cast<double>(level.picture.total() * level.picture.elemSize());
        corners += static_cast<double>(level.corners.size() * sizeof(cv::Point2f));
    }
    const double points = static_cast<double>(features.keypoints.size() * sizeof(cv::KeyPoint)) +
                          static_cast<double>(features.descriptors.total());
    double preview = 0.0;
    for (const auto& image : target->images) {
        preview += static_cast<double>(image->pixels.size());
    }
    const double index =
        static_cast<double>(features.descriptors.rows * DescriptorIndex().BytesPerDescriptor());
    state.counters["gray_levels_kb"] = pictures / 1024.0;
    state.counters["keypoints_kb"] = (points + corners) / 1024.0;
    state.counters["preview_kb"] = preview / 1024.0;
    state.counters["index_kb"] = index / 1024.0;
    state.counters["keypoints"] = static_cast<double>(features.keypoints.size());
    state.counters["total_mb"] = (pictures + corners + points + preview + index) / (1024.0 * 1024.0);
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What `sheetlens track` does with a file: each frame tracked and, while fewer than four markers are,
// recognised within it (every fifth frame), here with ten markers loaded and one in view; OpenCV on
// `threads` threads (0: its default pool). Cores used over the run, and wall time per frame.
void TrackCores(benchmark::State& state, int threads) {
    constexpr std::size_t kFrames = 360;
    const std::vector<CameraFrame> frames = DriftingFrames(1);
    const int before = cv::getNumThreads();
    if (threads > 0) {
        cv::setNumThreads(threads);
    } else {
        cv::setNumThreads(-1);  // OpenCV's default
    }
    OpenCvTrackingSettings settings = InlineSettings();
    settings.maxSimultaneousTargets = 4;
    EnginePipeline pipeline(settings);
    LoadMarkers(pipeline, kQualityTargets);
    double cores = 0.0;
    double ms = 0.0;
    for (auto _ : state) {
        const double cpu = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(pipeline.Process(frames[i % frames.size()]));
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        cores = (ProcessCpuSeconds() - cpu) / wall.count();
        ms = 1000.0 * wall.count() / kFrames;
    }
    state.counters["cores"] = cores;
    state.counters["ms_per_frame"] = ms;
    state.counters["opencv_threads"] = cv::getNumThreads();
    cv::setNumThreads(before);
}

// Resident memory of the process, bytes.
double ResidentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What 1,000 loaded 1024x1024 targets add to the process's resident memory, as the viewer's grows: each
// target made from target data of its own (ten pictures' data, so that no two targets share memory),
// held by its listener and loaded into a tracker. Per target over all 1,000, and from 100 to 1,000.
constexpr std::size_t kResidentPictures = 10;

void TargetResidentMemory(benchmark::State& state, std::size_t count) {
    constexpr std::size_t kPictures = kResidentPictures;
    constexpr std::size_t kFirst = 100;
    OpenCvImageTrackingEngine engine;
    std::vector<std::vector<std::uint8_t>> data;
    for (std::size_t i = 0; i < kPictures; ++i) {
        Result<ImageTarget> made = engine.CreateImageTarget(
            {ProceduralMarker(300 + i, kBuildSide, kBuildSide), MarkerName(i), "", "", 1.0F});
        Result<std::vector<std::uint8_t>> bytes =
            made ? engine.EncodeTargetData(*made) : Result<std::vector<std::uint8_t>>(Error{made.error()});
        if (!bytes) {
            state.SkipWithError(bytes.error().c_str());
            return;
        }
        data.push_back(std::move(bytes).value());
    }
    double perTarget = 0.0;
    double marginal = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        OpenCvImageTracker tracker(InlineSettings());
        std::vector<std::unique_ptr<HeldTargetListener>> listeners;
        const double before = ResidentBytes();
        double atFirst = before;
        for (std::size_t i = 0; i < count; ++i) {
            Result<ImageTarget> target = engine.CreateImageTargetFromData(data[i % kPictures]);
            if (!target) {
                state.SkipWithError(target.error().c_str());
                return;
            }
            listeners.push_back(std::make_unique<HeldTargetListener>(std::move(target).value()));
            tracker.LoadTarget(*listeners.back(), {});
            if (i + 1 == kFirst) {
                atFirst = ResidentBytes();
            }
        }
        const double after = ResidentBytes();
        total = after - before;
        perTarget = total / static_cast<double>(count);
        marginal = (after - atFirst) / static_cast<double>(count - kFirst);
        for (auto& listener : listeners) {
            tracker.UnloadTarget(*listener, {});
        }
    }
    state.counters["rss_per_target_mb"] = perTarget / (1024.0 * 1024.0);
    state.counters["rss_per_target_100_to_1000_mb"] = marginal / (1024.0 * 1024.0);
    state.counters["rss_added_mb"] = total / (1024.0 * 1024.0);
}

// 1,000 targets (one model, as the index sees each target apart) loaded, then unloaded and timed.
void Unload(benchmark::State& state, std::size_t count) {
    OpenCvImageTrackingEngine engine;
    Result<ImageTarget> made = engine.CreateImageTarget({MarkerPicture(0), "poster", "", "", 1.0F});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    double ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        OpenCvImageTracker tracker(InlineSettings());
        std::vector<std::unique_ptr<HeldTargetListener>> listeners;
        for (std::size_t i = 0; i < count; ++i) {
            ImageTarget copy = *made;
            copy.runtimeId = static_cast<int>(i) + 1;
            listeners.push_back(std::make_unique<HeldTargetListener>(copy));
            tracker.LoadTarget(*listeners.back(), {});
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (auto& listener : listeners) {
            tracker.UnloadTarget(*listener, {});
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        ms = elapsed.count();
        state.PauseTiming();
        listeners.clear();
        state.ResumeTiming();
    }
    state.counters["all_ms"] = ms;
    state.counters["per_target_us"] = 1000.0 * ms / static_cast<double>(count);
}

// ---- lens rows ----

// Ninety frames of one marker turning through tilted poses (30 to 45 degrees about axes all round) in
// front of a camera of `fov` degrees.
std::vector<CameraFrame> TiltedFrames(float fov) {
    SyntheticCameraSettings settings = NoisyCamera(71);
    settings.horizontalFovDegrees = fov;
    SyntheticCameraSource camera =
        std::move(
            SyntheticCameraSource::Create(settings, {{MarkerName(0), MarkerPicture(0), 1.0F}}, Backgrounds()))
            .value();
    constexpr int kFrames = 90;
    std::vector<CameraFrame> frames;
    for (int f = 0; f < kFrames; ++f) {
        const float turn = static_cast<float>(f) / kFrames;
        TargetView view;
        view.coverage = 0.3F;
        view.tiltDegrees = 37.5F + 7.5F * std::sin(turn * 4.0F * std::numbers::pi_v<float>);
        view.tiltAxisDegrees = 360.0F * turn;
        view.rollDegrees = 10.0F * std::sin(turn * 2.0F * std::numbers::pi_v<float>);
        frames.push_back(Draw(camera, {{Place(camera, 0, view)}, 0}, f));
    }
    return frames;
}

struct DrawnFigures {
    std::vector<float> errors;  // every corner of every frame after the estimate stands
    int framesBeforeEstimate = 0;
    float fov = 0.0F;
};

// The tracker's poses projected through the lens it answers for the frame, as the AR camera draws them.
DrawnFigures DrawnCornersOf(const std::vector<CameraFrame>& frames, OpenCvTrackingSettings settings) {
    EnginePipeline pipeline(settings);
    LoadMarkers(pipeline, 1);
    OpenCvImageTracker& tracker = pipeline.Tracker();
    const TargetExtent extent = TargetExtent::Of(kMarkerSide, kMarkerSide, 1.0F);
    DrawnFigures figures;
    for (const CameraFrame& frame : frames) {
        tracker.SetFrame(frame);
        const std::vector<TargetObservation>& seen = tracker.ProcessFrame();
        if (tracker.Lens().state == LensState::Assumed) {
            ++figures.framesBeforeEstimate;
            continue;
        }
        if (seen.size() != 1) {
            continue;
        }
        const std::array<glm::vec2, 4> drawn = ProjectTargetCorners(
            seen[0].pose, extent, tracker.FrameIntrinsics(frame.image.width, frame.image.height));
        for (std::size_t i = 0; i < 4; ++i) {
            figures.errors.push_back(glm::distance(drawn[i], frame.known[0].corners[i]));
        }
    }
    figures.fov = tracker.Lens().horizontalFovDegrees;
    return figures;
}

void DrawnCorners(benchmark::State& state, float fov) {
    const std::vector<CameraFrame> frames = TiltedFrames(fov);
    OpenCvTrackingSettings fixed = InlineSettings();
    fixed.fieldOfView = FieldOfViewSource::Setting;
    DrawnFigures estimated;
    DrawnFigures assumed;
    for (auto _ : state) {
        estimated = DrawnCornersOf(frames, InlineSettings());
        assumed = DrawnCornersOf(frames, fixed);
    }
    state.counters["median_px"] = Percentile(estimated.errors, 0.5);
    state.counters["p95_px"] = Percentile(estimated.errors, 0.95);
    state.counters["worst_px"] = Percentile(estimated.errors, 1.0);
    state.counters["estimated_fov"] = estimated.fov;
    state.counters["frames_to_estimate"] = estimated.framesBeforeEstimate;
    state.counters["fixed60_median_px"] = Percentile(assumed.errors, 0.5);
    state.counters["fixed60_worst_px"] = Percentile(assumed.errors, 1.0);
}

// Exact homographies of a picture tilted 20 to 50 degrees through a 50 degree lens, a full window kept.
void FocalEstimate(benchmark::State& state) {
    const FrameGeometry camera = FrameGeometry::FromHorizontalFov(kFrameWidth, kFrameHeight, 50.0F);
    const TargetExtent extent = TargetExtent::Of(kMarkerSide, kMarkerSide, 1.0F);
    std::vector<cv::Matx33d> views;
    for (int i = 0; i < 64; ++i) {
        TargetView view;
        view.coverage = 0.3F;
        view.tiltDegrees = 20.0F + static_cast<float>(i % 7) * 5.0F;
        view.tiltAxisDegrees = static_cast<float>(i) * 29.0F;
        const std::array<glm::vec2, 4> corners =
            ProjectTargetCorners(PoseForView(camera, extent, view), extent, camera.intrinsics);
        const auto side = static_cast<float>(kMarkerSide);
        const std::vector<cv::Point2f> from = {{0, 0}, {side, 0}, {side, side}, {0, side}};
        std::vector<cv::Point2f> to;
        for (const glm::vec2& corner : corners) {
            to.emplace_back(corner.x, corner.y);
        }
        views.emplace_back(cv::getPerspectiveTransform(from, to));
    }
    FocalEstimator estimator;
    estimator.Restart(kFrameWidth, kFrameHeight,
                      CameraIntrinsics::FromHorizontalFov(kFrameWidth, kFrameHeight, 60).fx);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimator.AddView(views[next++ % views.size()]));
    }
    state.counters["estimated_fov"] =
        CameraIntrinsics{static_cast<float>(estimator.Focal().value_or(0.0)), 0, 0, 0}.HorizontalFovDegrees(
            kFrameWidth);
}

void RegisterRows(Harness& harness) {
    for (Kind kind : {Kind::Naive, Kind::Engine}) {
        benchmark::RegisterBenchmark(
            fmt::format("BuildTarget/{}", KindName(kind)).c_str(),
            [&harness, kind](benchmark::State& state) { BuildTarget(state, harness, kind); })
            ->Unit(benchmark::kMillisecond);
    }
    for (std::size_t loaded : {1U, 10U, 100U, 1000U}) {
        for (Kind kind : {Kind::Naive, Kind::Engine}) {
            auto* row =
                benchmark::RegisterBenchmark(fmt::format("Recognition/{}/{}", KindName(kind), loaded).c_str(),
                                             [&harness, kind, loaded](benchmark::State& state) {
                                                 Recognition(state, harness, kind, loaded);
                                             });
            // Whole rounds of the sixteen frames, so that the found rate covers them alike; a naive frame
            // over 1,000 targets takes seconds, and a quarter round of those says enough.
            std::int64_t iterations = 64;
            if (kind == Kind::Naive) {
                iterations = loaded >= 1000 ? 4 : (loaded >= 100 ? 16 : 32);
            }
            row->Unit(benchmark::kMillisecond)->Iterations(iterations);
        }
    }
    for (std::size_t tracked : {1U, 4U}) {
        for (Kind kind : {Kind::Naive, Kind::Engine}) {
            benchmark::RegisterBenchmark(fmt::format("Tracking/{}/{}", KindName(kind), tracked).c_str(),
                                         [&harness, kind, tracked](benchmark::State& state) {
                                             Tracking(state, harness, kind, tracked);
                                         })
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("Accuracy", Accuracy)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(fmt::format("FalseFounds/{}", kQualityTargets).c_str(), FalseFounds)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(
        "FalseFounds/engine/1000",
        [&harness](benchmark::State& state) { FalseFoundsAmongMany(state, harness, 1000); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Jitter", Jitter)->Iterations(1)->Unit(benchmark::kSecond);
    struct ViewRow {
        const char* name;
        float tilt;
        float scale;
    };
    for (const ViewRow& row : {ViewRow{"tilt50", 50.0F, 0.0F}, ViewRow{"tilt60", 60.0F, 0.0F},
                               ViewRow{"scale0.25", 0.0F, 0.25F}, ViewRow{"scale4", 0.0F, 4.0F}}) {
        benchmark::RegisterBenchmark(
            fmt::format("Viewpoint/{}", row.name).c_str(),
            [row](benchmark::State& state) { Viewpoint(state, row.tilt, row.scale); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    for (std::size_t loaded : {1U, 1000U}) {
        benchmark::RegisterBenchmark(
            fmt::format("FrameCost/{}", loaded).c_str(),
            [&harness, loaded](benchmark::State& state) { FrameCost(state, harness, loaded); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    for (int threads : {0, 1}) {
        benchmark::RegisterBenchmark(threads == 0 ? "TrackCores/opencv_default" : "TrackCores/one_thread",
                                     [threads](benchmark::State& state) { TrackCores(state, threads); })
            ->Iterations(3)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("TargetMemory", TargetMemory)->Iterations(1);
    benchmark::RegisterBenchmark("TargetMemory/rss/1000",
                                 [](benchmark::State& state) { TargetResidentMemory(state, 1000); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Unload/1000", [](benchmark::State& state) { Unload(state, 1000); })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    for (float fov : {40.0F, 75.0F}) {
        benchmark::RegisterBenchmark(fmt::format("DrawnCorners/fov{}", fov).c_str(),
                                     [fov](benchmark::State& state) { DrawnCorners(state, fov); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("FocalEstimate", FocalEstimate)->Unit(benchmark::kMicrosecond);
}

// ---- frames as files ----

bool WriteBytes(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// DIR/clip.json (frame size, rate, markers, how many are tracked at once, which replay rows apply, every
// frame's known corners), DIR/frames.gray (8-bit grey as the tracker converts it, frame after frame: a
// quarter of RGBA's size, and the tracker reads nothing else of a frame) and each marker as NAME.rgba
// (raw) and NAME.png.
bool WriteClip(const std::filesystem::path& dir, const std::vector<CameraFrame>& frames,
               std::size_t markerCount, std::size_t tracked, bool trackingRow) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::ofstream gray(dir / "frames.gray", std::ios::binary);
    std::string known;
    for (const CameraFrame& frame : frames) {
        cv::Mat rgba(frame.image.height, frame.image.width, CV_8UC4,
                     const_cast<std::uint8_t*>(frame.image.pixels.data()));
        cv::Mat grey;
        cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
        gray.write(reinterpret_cast<const char*>(grey.data), static_cast<std::streamsize>(grey.total()));
        std::string corners;
        for (const KnownTargetPose& pose : frame.known) {
            std::string points;
            for (const glm::vec2& corner : pose.corners) {
                points += fmt::format("{}[{:.4f},{:.4f}]", points.empty() ? "" : ",", corner.x, corner.y);
            }
            corners += fmt::format("{}{{\"name\":\"{}\",\"corners\":[{}]}}", corners.empty() ? "" : ",",
                                   pose.name, points);
        }
        known += fmt::format("{}\n    [{}]", known.empty() ? "" : ",", corners);
    }
    std::string markers;
    for (std::size_t i = 0; i < markerCount; ++i) {
        const Image picture = MarkerPicture(i);
        const std::string name = MarkerName(i);
        if (!WriteBytes(dir / (name + ".rgba"), picture.pixels.data(), picture.pixels.size())) {
            return false;
        }
        cv::Mat rgba(picture.height, picture.width, CV_8UC4,
                     const_cast<std::uint8_t*>(picture.pixels.data()));
        cv::Mat bgra;
        cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
        if (!cv::imwrite((dir / (name + ".png")).string(), bgra)) {
            return false;
        }
        markers += fmt::format("{}{{\"name\":\"{}\",\"width\":{},\"height\":{}}}", markers.empty() ? "" : ",",
                               name, picture.width, picture.height);
    }
    const std::string json = fmt::format(
        "{{\"width\":{},\"height\":{},\"framesPerSecond\":30,\"frames\":{},\"tracked\":{},\"rows\":[{}],\n"
        "  \"markers\":[{}],\n  \"known\":[{}]}}\n",
        kFrameWidth, kFrameHeight, frames.size(), tracked, trackingRow ? "\"Tracking\",\"Clip\"" : "\"Clip\"",
        markers, known);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.data());
    return static_cast<bool>(gray) && WriteBytes(dir / "clip.json", bytes, json.size());
}

// tracking1 and tracking4: the Tracking rows' frames; views: the first twelve passes of the Accuracy row
// (every one of its ten markers shown, tilted and scaled, with empty frames between); targets: the ten
// target data files TargetMemory/rss loads over and over.
bool WriteClips(const std::filesystem::path& dir) {
    for (std::size_t count : {1, 4}) {
        if (!WriteClip(dir / fmt::format("tracking{}", count), DriftingFrames(count), count, count, true)) {
            return false;
        }
    }
    // The pictures of TargetMemory/rss as target data, for the WebAssembly build's memory row.
    const std::filesystem::path targets = dir / "targets";
    std::error_code error;
    std::filesystem::create_directories(targets, error);
    OpenCvImageTrackingEngine engine;
    std::string names;
    for (std::size_t i = 0; i < kResidentPictures; ++i) {
        names += fmt::format("{}\"{}.target\"", names.empty() ? "" : ",", MarkerName(i));
        Result<ImageTarget> made = engine.CreateImageTarget(
            {ProceduralMarker(300 + i, kBuildSide, kBuildSide), MarkerName(i), "", "", 1.0F});
        Result<std::vector<std::uint8_t>> bytes =
            made ? engine.EncodeTargetData(*made) : Result<std::vector<std::uint8_t>>(Error{made.error()});
        if (!bytes || !WriteBytes(targets / (MarkerName(i) + ".target"), bytes->data(), bytes->size())) {
            return false;
        }
    }
    // For a page, which cannot list a folder.
    const std::string list = "[" + names + "]\n";
    if (!WriteBytes(targets / "targets.json", reinterpret_cast<const std::uint8_t*>(list.data()),
                    list.size())) {
        return false;
    }
    constexpr int kViewPasses = 12;
    std::vector<CameraFrame> views;
    AccuracyFrames(AccuracyCamera(), kViewPasses,
                   [&views](CameraFrame frame, bool) { views.push_back(std::move(frame)); });
    return WriteClip(dir / "views", views, kQualityTargets, 1, false);
}

}  // namespace
}  // namespace sheetlens

int main(int argc, char** argv) {
    // One core: the figures are the single-thread cost on this machine.
    cv::setNumThreads(1);
    constexpr std::string_view kWriteFrames = "--write_frames=";
    if (argc == 2 && std::string_view(argv[1]).starts_with(kWriteFrames)) {
        const std::filesystem::path dir(std::string_view(argv[1]).substr(kWriteFrames.size()));
        if (!sheetlens::WriteClips(dir)) {
            std::fprintf(stderr, "Could not write the frames to %s\n", dir.c_str());
            return 1;
        }
        return 0;
    }
    sheetlens::Harness harness;
    sheetlens::RegisterRows(harness);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
