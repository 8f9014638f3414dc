#include "decor/airplane.h"

#include "decor/fly_manager.h"
#include "engine/math.h"

namespace sheetlens {

namespace {
constexpr float kGrowthPerFrame = 0.02F;  // per frame, not per second
constexpr float kTurnRate = 0.5F;
}  // namespace

void Airplane::Update() {
    const float dt = time().deltaTime;
    Transform& self = transform();
    // y and z take the x of the frame before, so they end one step short of the final scale.
    const float x = self.localScale.x;
    if (x != mainscale) {
        self.localScale = glm::vec3(MoveTowards(x, mainscale, kGrowthPerFrame), x, x);
    }
    if (booom) {
        Way = GoPosition;
        speed = boomSpeed;
    } else {
        if (speed != moveSpeed) {
            speed = MoveTowards(speed, moveSpeed, dt);
        }
        changway -= dt;
        // Without a manager (its scene is going) the airplane keeps its last waypoint.
        if (changway <= 0 && FlyManager::Manager != nullptr) {
            const FlyManager& manager = *FlyManager::Manager;
            Way = manager.transform().position() +
                  engine().random().InsideUnitSphere() * static_cast<float>(manager.RangeFly);
            changway = changewayinterval;
        }
    }
    boomTime -= dt;
    if (boomTime <= 0 && booom) {
        booom = false;
    }
}

void Airplane::Move() {
    const float dt = time().deltaTime;
    Transform& self = transform();
    // The factor is clamped to 0..1, so a long frame turns the airplane fully, never past. At the
    // waypoint itself the look rotation is the identity.
    self.SetRotation(Slerp(self.rotation(), LookRotation(Way - self.position()), dt * kTurnRate));
    self.SetPosition(self.position() + self.forward() * speed * dt);
}

}  // namespace sheetlens
