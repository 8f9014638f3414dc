/*
 * Stops the process with a message on standard error at the first rule a loaded model breaks,
 * which a fuzzer records as a crash. CheckModel follows the references from textures up through
 * materials and meshes to the node tree and hands each verdict to Check, so its return means every
 * rule held.
 */
#pragma once

// What every model read from a package promises its readers: indices inside the arrays they name, a
// node tree without sharing or cycles, textures whose pixels fit their size.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/asset_packages.h"

namespace sheetlens::fuzz {

// Unlike assert, this still works when NDEBUG is defined.
inline void Check(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

inline void CheckModel(const AssetModel& model) {
    // -1 passes as a reference to nothing: with 3 textures, -1 to 2 pass and 3 fails.
    const auto within = [](int index, std::size_t size) {
        return index >= -1 && index < static_cast<int>(size);
    };
    for (const Image& texture : model.textures) {
        // Widening the width first keeps the product out of int arithmetic; a 2 by 3 texture needs
        // 24 bytes.
        Check(texture.pixels.size() == static_cast<std::size_t>(texture.width) * texture.height * 4,
              "texture size");
    }
    for (const AssetMaterial& material : model.materials) {
        Check(within(material.baseColorTexture, model.textures.size()), "material texture");
    }
    for (const AssetMesh& mesh : model.meshes) {
        for (const AssetPrimitive& primitive : mesh.primitives) {
            Check(within(primitive.material, model.materials.size()), "primitive material");
            Check(primitive.indices.size() % 3 == 0, "whole triangles");
            Check(primitive.normals.empty() || primitive.normals.size() == primitive.positions.size(),
                  "normals");
            Check(primitive.texCoords.empty() || primitive.texCoords.size() == primitive.positions.size(),
                  "uvs");
            for (std::uint32_t index : primitive.indices) {
                Check(index < primitive.positions.size(), "index inside the vertices");
            }
        }
    }
    std::vector<int> parents(model.nodes.size(), 0);
    for (const AssetNode& node : model.nodes) {
        Check(within(node.mesh, model.meshes.size()), "node mesh");
        for (int child : node.children) {
            Check(child >= 0 && child < static_cast<int>(model.nodes.size()), "node child");
            // A child listed twice, even by the same node, reaches 2 and fails.
            Check(++parents[static_cast<std::size_t>(child)] == 1, "one parent");
        }
    }
    for (int root : model.roots) {
        Check(root >= 0 && root < static_cast<int>(model.nodes.size()), "root");
        // Needs the finished counts from the loop above. With at most one parent per node and none
        // for a root, a walk down from a root cannot meet a cycle.
        Check(parents[static_cast<std::size_t>(root)] == 0, "roots have no parent");
    }
}

}  // namespace sheetlens::fuzz
