#include "engine/random.h"

namespace sheetlens {

float Random::Range(float min, float max) {
    return std::uniform_real_distribution<float>(min, max)(m_engine);
}

int Random::Range(int min, int max) {
    if (max <= min) {
        return min;
    }
    return std::uniform_int_distribution<int>(min, max - 1)(m_engine);
}

glm::vec3 Random::InsideUnitSphere() {
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    // Rejection keeps the distribution uniform in volume; about half the draws land inside.
    for (;;) {
        const glm::vec3 p(unit(m_engine), unit(m_engine), unit(m_engine));
        if (glm::dot(p, p) <= 1.0F) {
            return p;
        }
    }
}

}  // namespace sheetlens
