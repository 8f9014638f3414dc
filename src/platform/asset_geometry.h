#pragma once

// A package model in the engine's terms. glTF is right-handed and the engine left-handed (camera
// space +X right, +Y up, +Z forward), so a model is mirrored on x on its way in: node translations
// and rotations here, vertices, normals and triangle winding in the geometry, always both together.

#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "platform/asset_packages.h"
#include "platform/model_geometry.h"

namespace sheetlens {

glm::vec3 ToEngineSpace(glm::vec3 position);
glm::quat ToEngineSpace(glm::quat rotation);

// One geometry per mesh of `model`, in its order: a part per primitive with its material (base
// colour factor, base colour texture with its sampler, blended unless opaque). Textures are made once
// here and shared by every part that uses them; texture coordinates pass as glTF has them, (0, 0) at
// the picture's top-left, as textures take them. Primitives without normals get smooth ones from their
// triangles.
std::vector<ModelGeometry> MeshGeometries(const AssetModel& model);

}  // namespace sheetlens
