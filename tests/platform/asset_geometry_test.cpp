// Package models in the engine's space: mirrored on x, transforms and geometry alike, with their
// materials and textures.

#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "platform/asset_geometry.h"

namespace sheetlens {
namespace {

// The tolerance is absolute and applies per component, leaving room for the float rounding that
// trigonometry and normalizing bring in.
void ExpectVec(glm::vec3 actual, glm::vec3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5F);
    EXPECT_NEAR(actual.y, expected.y, 1e-5F);
    EXPECT_NEAR(actual.z, expected.z, 1e-5F);
}

// Mirroring the rotation and the point separately must equal mirroring the rotated point, or node
// transforms and vertices converted apart would no longer fit together.
TEST(AssetGeometryTest, ANodesRotationTurnsTheMirroredPointWhereTheMirroredRotationPutsIt) {
    const glm::vec3 point(0.3F, -0.7F, 1.1F);
    // For the quarter turn about y, the point goes to (1.1, -0.7, -0.3), so both sides must give
    // (-1.1, -0.7, -0.3).
    for (const glm::quat rotation :
         {glm::angleAxis(glm::radians(90.0F), glm::vec3(0, 1, 0)),
          glm::angleAxis(glm::radians(35.0F), glm::normalize(glm::vec3(1, 2, -0.5F))),
          glm::angleAxis(glm::radians(-120.0F), glm::vec3(0, 0, 1))}) {
        ExpectVec(ToEngineSpace(rotation) * ToEngineSpace(point), ToEngineSpace(rotation * point));
    }
    // The loop would also pass if neither conversion changed anything, so this pins the mirror to
    // x.
    ExpectVec(ToEngineSpace(glm::vec3(1, 2, 3)), glm::vec3(-1, 2, 3));
}

TEST(AssetGeometryTest, EachMeshBecomesItsPartsWithMaterialTextureAndTurnedOverTriangles) {
    AssetModel model;
    AssetPrimitive textured;
    textured.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Only the third normal has an x component, so it alone can show that normals are mirrored
    // too.
    textured.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    textured.texCoords = {{0, 0}, {1, 0}, {0, 1}};
    textured.indices = {0, 1, 2};
    textured.material = 0;
    // Same triangle, but with no normals, no texture coordinates and no material (-1), to exercise
    // the fallbacks.
    AssetPrimitive bare = textured;
    bare.normals.clear();
    bare.texCoords.clear();
    bare.material = -1;
    AssetPrimitive empty;
    model.meshes = {{"Body", {textured, bare, empty}}, {"Fin", {textured}}};
    AssetMaterial material;
    material.baseColorFactor = glm::vec4(1, 0.5F, 0.25F, 1);
    material.baseColorTexture = 0;
    material.alphaMode = AssetAlphaMode::Blend;
    model.materials = {material};
    model.textures = {Image{2, 2, PixelFormat::Rgba8, std::vector<std::uint8_t>(16, 200)}};

    const std::vector<ModelGeometry> geometries = MeshGeometries(model);
    ASSERT_EQ(geometries.size(), 2U);
    ASSERT_EQ(geometries[0].parts.size(), 2U);  // the primitive without triangles draws nothing
    const ModelPart& first = geometries[0].parts[0];
    // A mirror reverses winding, so the last two corners swap to keep the front face in front.
    EXPECT_EQ(first.mesh->indices, (std::vector<std::uint32_t>{0, 2, 1}));
    ExpectVec(first.mesh->vertices[1].position, {-1, 0, 0});
    ExpectVec(first.mesh->vertices[2].normal, {-1, 0, 0});
    EXPECT_EQ(first.mesh->vertices[2].uv, glm::vec2(0, 1));
    EXPECT_EQ(first.baseColor, material.baseColorFactor);
    EXPECT_TRUE(first.transparent);
    ASSERT_NE(first.baseColorTexture, nullptr);
    EXPECT_EQ(first.baseColorTexture->width(), 2);
    // One texture for every part that uses it, so the renderer uploads it once.
    EXPECT_EQ(geometries[1].parts[0].baseColorTexture, first.baseColorTexture);

    const ModelPart& second = geometries[0].parts[1];
    EXPECT_EQ(second.baseColorTexture, nullptr);
    EXPECT_EQ(second.baseColor, glm::vec4(1));
    EXPECT_FALSE(second.transparent);
    // Normals made from the triangle face the side its mirrored, turned-over winding shows.
    for (const DrawVertex& vertex : second.mesh->vertices) {
        // Corners in order 0, 2, 1 give edges (0, 1, 0) and (-1, 0, 0), whose cross product is +z;
        // unswapped it would be -z.
        ExpectVec(vertex.normal, {0, 0, 1});
    }
}

}  // namespace
}  // namespace sheetlens
