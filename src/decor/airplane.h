#pragma once

// One released airplane: grows to its scale, bursts toward its own target, then cruises between random
// waypoints around the manager. The manager steers it (Move) each frame.

#include <glm/glm.hpp>

#include "engine/engine.h"

namespace sheetlens {

class Airplane final : public ComponentOf<Airplane> {
  public:
    glm::vec3 Way = glm::vec3(0);
    glm::vec3 GoPosition = glm::vec3(0);
    float speed = 0;
    float moveSpeed = 0;
    float boomSpeed = 30;
    float changewayinterval = 0;
    float mainscale = 0;
    float changway = 0;
    bool booom = true;
    float boomTime = 5;

    // Turns toward `Way` and flies forward for one frame.
    void Move();

  protected:
    void Update() override;
};

}  // namespace sheetlens
