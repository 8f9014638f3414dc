#pragma once

// What a renderer draws of a 3D asset: meshes in the asset's own space, each with its material.

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "platform/renderer.h"

namespace sheetlens {

struct ModelPart {
    std::shared_ptr<const MeshData> mesh;
    glm::mat4 transform{1.0F};  // the part's node in the asset's space
    // Sampled as its own sampler says; none: `baseColor` alone.
    std::shared_ptr<const Texture> baseColorTexture;
    glm::vec4 baseColor{1.0F};  // times the texture's colour
    bool transparent = false;
};

struct ModelGeometry {
    std::vector<ModelPart> parts;
};

}  // namespace sheetlens
