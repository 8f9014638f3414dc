#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace sheetlens::testing {

// An engine with a log capture, stepped with an explicit delta.
class EngineTest : public ::testing::Test {
  protected:
    explicit EngineTest(Platform platform = {}) : engine(std::move(platform)) {
        engine.log().AddSink(logged);
    }

    // The scene ends before the test's own members go, so hooks never see them destroyed.
    void TearDown() override { engine.UnloadScene(); }

    // Advances `frames` frames of `dt` seconds each.
    void Step(int frames = 1, double dt = 1.0 / 60) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(dt);
        }
    }
    // Advances whole frames until `seconds` of frame time have passed.
    void StepFor(double seconds, double dt = 1.0 / 60) {
        const double end = engine.time().time + seconds - 1e-9;
        while (engine.time().time < end) {
            engine.Tick(dt);
        }
    }

    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    Engine engine;
};

}  // namespace sheetlens::testing
