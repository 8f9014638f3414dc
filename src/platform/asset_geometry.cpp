/*
 * Converts a loaded model into the engine's geometry by mirroring x, for positions, normals and
 * rotations alike. MeshGeometries builds the textures first, then turns each indexed primitive
 * into a part through PrimitiveMesh; parts with the same texture index share one texture object.
 */
#include "platform/asset_geometry.h"

#include <cstddef>
#include <memory>
#include <string>

#include <glm/geometric.hpp>

namespace sheetlens {

namespace {

constexpr glm::vec3 kMirror(-1, 1, 1);

MeshData PrimitiveMesh(const AssetPrimitive& primitive) {
    MeshData mesh;
    const std::size_t count = primitive.positions.size();
    mesh.vertices.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        DrawVertex& vertex = mesh.vertices[i];
        vertex.position = primitive.positions[i] * kMirror;
        // Normals count only when there is one for each vertex; otherwise they start at zero, and
        // the sums below build on that.
        vertex.normal = primitive.normals.size() == count ? primitive.normals[i] * kMirror : glm::vec3(0);
        vertex.uv = primitive.texCoords.size() == count ? primitive.texCoords[i] : glm::vec2(0);
    }
    // Mirroring turns every triangle over; swapping two corners turns it back.
    mesh.indices.reserve(primitive.indices.size());
    // Corners 0, 1, 2 become 0, 2, 1. One or two indices left over at the end form no triangle and
    // are dropped.
    for (std::size_t i = 0; i + 2 < primitive.indices.size(); i += 3) {
        mesh.indices.insert(mesh.indices.end(),
                            {primitive.indices[i], primitive.indices[i + 2], primitive.indices[i + 1]});
    }
    // Runs on the mirrored positions and swapped corners, so the faces point the way the final
    // triangles do. A vertex shared by several triangles gets their blend, large ones weighing
    // more.
    if (primitive.normals.size() != count) {
        for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
            DrawVertex& a = mesh.vertices[mesh.indices[i]];
            DrawVertex& b = mesh.vertices[mesh.indices[i + 1]];
            DrawVertex& c = mesh.vertices[mesh.indices[i + 2]];
            // Area-weighted: the cross product's length is twice the triangle's area.
            const glm::vec3 face = glm::cross(b.position - a.position, c.position - a.position);
            a.normal += face;
            b.normal += face;
            c.normal += face;
        }
        for (DrawVertex& vertex : mesh.vertices) {
            // A vertex in no triangle, or in flat ones alone, has a zero sum; dividing by its
            // length would give NaN.
            const float length = glm::length(vertex.normal);
            vertex.normal = length > 0 ? vertex.normal / length : glm::vec3(0, 0, 1);
        }
    }
    return mesh;
}

}  // namespace

glm::vec3 ToEngineSpace(glm::vec3 position) {
    return position * kMirror;
}

// A turn about x stays as it is, and one about y or z reverses: 90 degrees about y, with w and y
// both 0.707, comes back with y -0.707. The quaternion is built with w first.
glm::quat ToEngineSpace(glm::quat rotation) {
    // The mirror M R M of a rotation R keeps its angle and mirrors its axis, then turns the other way.
    return {rotation.w, rotation.x, -rotation.y, -rotation.z};
}

std::vector<ModelGeometry> MeshGeometries(const AssetModel& model) {
    std::vector<std::shared_ptr<const Texture>> textures;
    textures.reserve(model.textures.size());
    for (std::size_t i = 0; i < model.textures.size(); ++i) {
        auto texture = std::make_shared<Texture>();
        texture->name = "texture " + std::to_string(i);
        if (i < model.samplers.size()) {
            texture->sampler = model.samplers[i];
        }
        texture->Replace(model.textures[i]);
        textures.push_back(std::move(texture));
    }
    // One entry for each mesh, even one left without parts, so a mesh index of the model also
    // indexes the result.
    std::vector<ModelGeometry> geometries(model.meshes.size());
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        for (const AssetPrimitive& primitive : model.meshes[m].primitives) {
            if (primitive.indices.empty()) {
                continue;
            }
            ModelPart part;
            part.mesh = std::make_shared<const MeshData>(PrimitiveMesh(primitive));
            // A negative index means no material, and the part keeps its defaults.
            if (primitive.material >= 0) {
                const AssetMaterial& material = model.materials[static_cast<std::size_t>(primitive.material)];
                part.baseColor = material.baseColorFactor;
                if (material.baseColorTexture >= 0) {
                    part.baseColorTexture = textures[static_cast<std::size_t>(material.baseColorTexture)];
                }
                // Every alpha mode other than Opaque counts as transparent.
                part.transparent = material.alphaMode != AssetAlphaMode::Opaque;
            }
            geometries[m].parts.push_back(std::move(part));
        }
    }
    return geometries;
}

}  // namespace sheetlens
