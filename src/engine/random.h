#pragma once

#include <cstdint>
#include <random>

#include <glm/glm.hpp>

namespace sheetlens {

// Seedable random numbers, so that a run with a given seed repeats exactly.
class Random {
  public:
    explicit Random(std::uint64_t seed = 0x5eed) : m_engine(seed) {}

    void Seed(std::uint64_t seed) { m_engine.seed(seed); }
    // Uniform in [min, max].
    float Range(float min, float max);
    // Uniform in [min, max).
    int Range(int min, int max);
    // Uniform inside the sphere of radius 1.
    glm::vec3 InsideUnitSphere();

  private:
    std::mt19937_64 m_engine;
};

}  // namespace sheetlens
