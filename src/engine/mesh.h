#pragma once

// A model made in code rather than read from a package: triangles with a colour per vertex. The
// renderer draws a mesh asset like any other asset of a ModelView.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "platform/asset_packages.h"

namespace sheetlens {

struct MeshVertex {
    glm::vec3 position = glm::vec3(0);
    glm::vec3 normal = glm::vec3(0, 1, 0);
    glm::vec4 color = glm::vec4(1);
};

class MeshAsset final : public Asset {
  public:
    explicit MeshAsset(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const override { return m_name; }
    // What the renderer draws: the triangles with their vertex colours, made on the first call.
    const ModelGeometry* Geometry() const override;

    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle, counter-clockwise seen from outside

  private:
    std::string m_name;
    mutable std::unique_ptr<ModelGeometry> m_geometry;
};

}  // namespace sheetlens
