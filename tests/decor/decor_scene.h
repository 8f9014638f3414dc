#pragma once

// A decor scene as tests need it: a fly manager with its main body, label and airplane template, a
// parent for the swarm, on an engine without services.

#include "decor/airplane.h"
#include "decor/fly_manager.h"
#include "engine/ui.h"
#include "support/engine_fixture.h"

namespace sheetlens::testing {

class DecorTest : public EngineTest {
  protected:
    // Builds the scene and runs its set-up; `configure` sets designer settings before it wakes.
    FlyManager& BuildFlyScene(const std::function<void(FlyManager&)>& configure = {}) {
        engine.RegisterScene("Decor", [configure](Engine& e) {
            SceneObject& template_ = e.CreateTemplate("Airplane");
            template_.AddComponent<Airplane>();
            template_.transform().localScale = glm::vec3(0.05F);
            SceneObject& root = e.CreateObject("FlyManager");
            auto& manager = root.AddComponent<FlyManager>();
            manager.MainBody = &e.CreateObject("MainBody", &root);
            manager.AirplanePrefab = &template_;
            manager.Parent = &e.CreateObject("Airplanes").transform();
            manager.timer = &e.CreateUiObject("Timer").AddComponent<Label>();
            if (configure) {
                configure(manager);
            }
        });
        engine.LoadScene("Decor");
        return *engine.FindObjectOfType<FlyManager>();
    }
    std::vector<Airplane*> Swarm(const FlyManager& manager) {
        std::vector<Airplane*> airplanes;
        for (const auto& handle : manager.Airplanes) {
            airplanes.push_back(handle.get());
        }
        return airplanes;
    }
};

}  // namespace sheetlens::testing
