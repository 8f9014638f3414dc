// Cost of one frame of the flying airplanes in cruise: the manager's steering pass (one interpolated
// rotation per airplane) and each airplane's own step, for swarms of 100 (the default) and 1,000.
// The time column is one frame; items are airplanes.

#include <benchmark/benchmark.h>

#include "decor/airplane.h"
#include "decor/fly_manager.h"

namespace sheetlens {
namespace {

void BM_SwarmFrame(benchmark::State& state) {
    Engine engine{Platform{}};
    engine.RegisterScene("Decor", [count = static_cast<int>(state.range(0))](Engine& e) {
        SceneObject& airplane = e.CreateTemplate("Airplane");
        airplane.AddComponent<Airplane>();
        auto& manager = e.CreateObject("FlyManager").AddComponent<FlyManager>();
        manager.AirplanePrefab = &airplane;
        manager.Parent = &e.CreateObject("Airplanes").transform();
        manager.CountAirplanes = count;
        manager.StartTimeFly = 0.01F;
    });
    engine.LoadScene("Decor");
    for (int i = 0; i < 60 * 6; ++i) {  // past the release and the burst
        engine.Tick(1.0 / 60);
    }
    for (auto _ : state) {
        engine.Tick(1.0 / 60);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine.UnloadScene();
}
BENCHMARK(BM_SwarmFrame)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
