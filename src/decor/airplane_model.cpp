/*
 * Builds the airplane mesh from five boxes appended to one vertex list and one index list, 120
 * vertices and 60 triangles in all. Colour is stored per vertex, which lets two shades share the
 * mesh.
 */
#include "decor/airplane_model.h"

#include <array>

namespace sheetlens {

namespace {

// An axis-aligned box: four vertices per face, so each face has its own normal (flat shading).
void AddBox(MeshAsset& mesh, const glm::vec3& center, const glm::vec3& size, const glm::vec4& color) {
    const glm::vec3 h = size * 0.5F;
    struct Face {
        glm::vec3 normal, u, v;
    };
    // In each row u cross v equals the normal, so the corners run counter-clockwise seen from
    // outside. Swapping u and v would turn that face inside out.
    static constexpr std::array<Face, 6> kFaces{{
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    }};
    for (const Face& face : kFaces) {
        // Indices count from the start of the whole mesh, so this is read before the face's
        // vertices go in; the second box starts at 24.
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        const glm::vec3 c = center + face.normal * h;
        const glm::vec3 u = face.u * h;
        const glm::vec3 v = face.v * h;
        for (const glm::vec2 corner :
             {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
            mesh.vertices.push_back({c + u * corner.x + v * corner.y, face.normal, color});
        }
        for (const std::uint32_t i : {0U, 1U, 2U, 0U, 2U, 3U}) {
            mesh.indices.push_back(base + i);
        }
    }
}

}  // namespace

std::shared_ptr<const MeshAsset> MakeAirplaneModel(const glm::vec4& color, const char* name) {
    auto mesh = std::make_shared<MeshAsset>(name);
    const glm::vec4 trim = glm::vec4(glm::vec3(color) * 0.6F, color.a);
    AddBox(*mesh, {0, 0, 0}, {0.3F, 0.3F, 2.0F}, color);           // body
    // The body ends at z = 1, where the nose begins; it reaches z = 1.2.
    AddBox(*mesh, {0, 0, 1.1F}, {0.18F, 0.18F, 0.2F}, trim);       // nose
    AddBox(*mesh, {0, 0, 0.15F}, {2.4F, 0.05F, 0.5F}, trim);       // wings
    AddBox(*mesh, {0, 0.02F, -0.85F}, {0.9F, 0.04F, 0.3F}, trim);  // tailplane
    AddBox(*mesh, {0, 0.3F, -0.85F}, {0.04F, 0.4F, 0.3F}, color);  // fin
    return mesh;
}

}  // namespace sheetlens
