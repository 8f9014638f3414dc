// Cost of the runtime's per-frame work: one component update, one frame-task resume.

#include <benchmark/benchmark.h>

#include "engine/engine.h"

namespace sheetlens {
namespace {

// A counter that reads as nanoseconds per item when each iteration handles `items` items.
benchmark::Counter NanosecondsEach(int items) {
    return benchmark::Counter(items * 1e-9,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

class Counter final : public ComponentOf<Counter> {
  public:
    std::uint64_t updates = 0;
    void Update() override { ++updates; }
};

// N objects, each under a parent, each with one updating component; reports time per update.
void BM_ComponentUpdate(benchmark::State& state) {
    Engine engine{Platform{}};
    const auto count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        auto& parent = engine.CreateObject("parent");
        engine.CreateObject("child", &parent).AddComponent<Counter>();
    }
    engine.Tick(1.0 / 60);
    for (auto _ : state) {
        engine.Tick(1.0 / 60);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_update"] = NanosecondsEach(count);
}
BENCHMARK(BM_ComponentUpdate)->Arg(1000)->Arg(10000);

FrameTask Loop(std::uint64_t& resumes) {
    for (;;) {
        co_await NextFrame();
        ++resumes;
    }
}

// N tasks that each wait for the next frame; reports time per resume.
void BM_FrameTaskResume(benchmark::State& state) {
    Engine engine{Platform{}};
    auto& owner = engine.CreateObject("owner").AddComponent<Counter>();
    owner.SetEnabled(false);  // only the tasks run
    std::uint64_t resumes = 0;
    const auto count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        owner.StartTask(Loop(resumes));
    }
    for (auto _ : state) {
        engine.Tick(1.0 / 60);
    }
    benchmark::DoNotOptimize(resumes);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_resume"] = NanosecondsEach(count);
}
BENCHMARK(BM_FrameTaskResume)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
