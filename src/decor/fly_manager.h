#pragma once

// The countdown that releases the airplanes: the main body flies forward while the label counts down,
// then shrinks away and leaves a swarm that the manager steers, one pass per frame.

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class Airplane;

class FlyManager final : public ComponentOf<FlyManager> {
  public:
    // The manager of the running scene; none once it is destroyed.
    static FlyManager* Manager;

    // ---- Designer settings ----
    float mainSpeed = 2;
    float StartTimeFly = 7;  // counted down in place
    float ChangeWayInterval = 5;
    float SpeedAirplanes = 1;
    float BoomAirplaneSpeed = 14;
    int CountAirplanes = 100;
    int RangeFly = 20;
    SceneObject* MainBody = nullptr;
    SceneObject* AirplanePrefab = nullptr;
    Transform* Parent = nullptr;
    Label* timer = nullptr;

    // ---- State ----
    bool startCycle = false;
    std::vector<Weak<Airplane>> Airplanes;  // in creation order

    // The release: CountAirplanes copies of the template at the manager's position.
    void InstanceAirplane();

    // "00:0" + n below 10, else "00:" + n, n being the seconds rounded up.
    static std::string CountdownText(float seconds);

  protected:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    void RemapReferences(const CloneMap& map) override;
};

}  // namespace sheetlens
