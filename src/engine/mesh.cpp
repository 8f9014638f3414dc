/*
 * Builds a mesh asset's drawable geometry on first request, as a single part with an identity
 * transform.
 */
#include "engine/mesh.h"

namespace sheetlens {

const ModelGeometry* MeshAsset::Geometry() const {
    // Built once: changes to vertices or indices after the first call do not reach the geometry.
    if (m_geometry == nullptr) {
        auto mesh = std::make_shared<MeshData>();
        mesh->vertices.reserve(vertices.size());
        for (const MeshVertex& vertex : vertices) {
            mesh->vertices.push_back({vertex.position, vertex.normal, glm::vec2(0), vertex.color});
        }
        mesh->indices = indices;
        m_geometry = std::make_unique<ModelGeometry>();
        m_geometry->parts.push_back({std::move(mesh), glm::mat4(1.0F), nullptr, glm::vec4(1.0F), false});
    }
    return m_geometry.get();
}

}  // namespace sheetlens
