/*
 * Runs in two phases divided by startCycle: first the manager counts down while flying forward,
 * then it releases the swarm, shrinks and calls Move on the airplanes every frame. The link goes
 * both ways, since airplanes read the static Manager for the centre and range of their waypoints.
 * The swarm is held by weak handles, so an airplane destroyed elsewhere is skipped.
 */
#include "decor/fly_manager.h"

#include <algorithm>
#include <cmath>

#include "decor/airplane.h"
#include "engine/math.h"

namespace sheetlens {

FlyManager* FlyManager::Manager = nullptr;

namespace {
constexpr float kShrinkRate = 10;
constexpr float kHiddenBelowScale = 0.01F;
}  // namespace

std::string FlyManager::CountdownText(float seconds) {
    // Rounding up makes 6.2 read "00:07", and "00:00" appears only once no time is left.
    const int n = static_cast<int>(std::ceil(seconds));
    // Minutes are not carried: 75 seconds read "00:75"; a negative remainder shows its sign.
    return (n < 10 ? "00:0" : "00:") + std::to_string(n);
}

void FlyManager::Awake() {
    Manager = this;
}

void FlyManager::OnDestroy() {
    // Airplanes of a later scene must not steer by a manager that is gone.
    if (Manager == this) {
        // If a newer manager's Awake has already taken the pointer, it stays untouched.
        Manager = nullptr;
    }
}

void FlyManager::RemapReferences(const CloneMap& map) {
    map.Remap(MainBody);
    map.Remap(AirplanePrefab);
    map.Remap(Parent);
    map.Remap(timer);
}

void FlyManager::Update() {
    const float dt = time().deltaTime;
    if (timer != nullptr) {
        timer->text = CountdownText(StartTimeFly);
    }
    Transform& self = transform();
    if (!startCycle) {
        StartTimeFly -= dt;
        if (StartTimeFly <= 0) {
            InstanceAirplane();
            startCycle = true;
        }
        self.SetPosition(self.position() + self.forward() * mainSpeed * dt);
        // The release frame carries on below, so new airplanes get their first Move in the frame
        // that creates them.
        if (!startCycle) {
            return;
        }
    }
    // At 0.02 s per frame the scale keeps 80% each time, so from 1 it drops below the limit after
    // 21 frames.
    if (self.localScale.x > kHiddenBelowScale) {
        // Clamped, so that a frame longer than 0.1 s lands on zero instead of overshooting past it.
        self.localScale = glm::mix(self.localScale, glm::vec3(0), std::clamp(dt * kShrinkRate, 0.0F, 1.0F));
    } else if (MainBody != nullptr) {
        MainBody->SetActive(false);
    }
    for (const Weak<Airplane>& handle : Airplanes) {
        if (Airplane* airplane = handle.get()) {
            airplane->Move();
        }
    }
}

void FlyManager::InstanceAirplane() {
    if (AirplanePrefab == nullptr) {
        if (CountAirplanes > 0) {
            log().Error("FlyManager on '{}' has no AirplanePrefab: set the airplane template", name());
        }
        return;
    }
    Random& random = engine().random();
    const glm::vec3 origin = transform().position();
    for (int i = 0; i < CountAirplanes; ++i) {
        // Two draws per airplane, in this order: the burst target, then the heading.
        const glm::vec3 target = origin + random.InsideUnitSphere() * static_cast<float>(RangeFly);
        const glm::vec3 heading = random.InsideUnitSphere() * 360.0F;
        SceneObject& copy = engine().Instantiate(*AirplanePrefab);
        copy.transform().SetPosition(origin);
        copy.transform().SetRotation(EulerDegrees(heading));
        auto* airplane = copy.GetComponent<Airplane>();
        if (airplane == nullptr) {
            airplane = &copy.AddComponent<Airplane>();
        }
        // Read before the scale is zeroed, or the airplane would have nothing to grow to. Only x
        // is kept, so y and z end at it too.
        airplane->mainscale = copy.transform().localScale.x;
        copy.transform().localScale = glm::vec3(0);
        if (Parent != nullptr) {
            copy.SetParent(&Parent->gameObject(), true);
        }
        // After the burst the speed eases towards this by 1 unit per second each second: from 14
        // down to 1 takes 13 seconds.
        airplane->moveSpeed = SpeedAirplanes;
        airplane->GoPosition = target;
        airplane->boomSpeed = BoomAirplaneSpeed;
        airplane->changewayinterval = ChangeWayInterval;
        Airplanes.emplace_back(airplane);
    }
}

}  // namespace sheetlens
