#pragma once

// The decor scene's airplane, made in code: a low-poly body, wings and tail, about 2 units long,
// nose toward +Z (the direction an object flies forward).

#include <memory>

#include <glm/glm.hpp>

#include "engine/mesh.h"

namespace sheetlens {

std::shared_ptr<const MeshAsset> MakeAirplaneModel(const glm::vec4& color, const char* name = "Airplane");

}  // namespace sheetlens
