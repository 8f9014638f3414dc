#pragma once

// An engine on sim services for the shell's components, with helpers to build one-object scenes.

#include <string>

#include "platform/sim/sim_platform.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens::testing {

class ShellTest : public ::testing::Test {
  protected:
    ShellTest() : sim(MakeSimPlatform(dir.str())), engine(std::move(sim.platform)) {
        engine.log().AddSink(logged);
    }
    void TearDown() override { engine.UnloadScene(); }

    void Step(int frames = 1, double dt = 1.0 / 60) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(dt);
        }
    }
    // Steps until the named scene runs, at most `frames` frames; whether it did.
    bool StepUntilScene(const std::string& name, int frames = 600) {
        for (int i = 0; i < frames && engine.sceneName() != name; ++i) {
            Step();
        }
        return engine.sceneName() == name;
    }

    TempDir dir;
    SimPlatform sim;
    Engine engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
};

}  // namespace sheetlens::testing
