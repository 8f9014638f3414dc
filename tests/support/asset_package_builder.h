#pragma once

// Asset packages made by tests and benchmarks: a glTF model of a textured grid, as a .glb or as a
// .gltf with its buffer and picture beside it, and ZIP archives of any entries.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sheetlens::testing {

using Bytes = std::vector<std::uint8_t>;

struct GridModel {
    // Rounded up to a whole number of squares (two triangles each).
    int triangles = 2;
    // The root node; its one child "Grid" carries the mesh.
    std::string rootName = "Root";
    // PNG (or JPEG) bytes of the base colour texture.
    Bytes texture;
};

// The document of the model. Its buffer (`bin`) holds positions, normals, texture coordinates and
// 32-bit indices, then (for a .glb) the picture.
struct GltfDocument {
    nlohmann::json json;
    Bytes bin;
};
// External files: the buffer as `binName`, the picture as `imageName`.
GltfDocument GridGltf(const GridModel& model, const std::string& binName, const std::string& imageName);
Bytes GridGlb(const GridModel& model);
// A .glb of any document, its buffer as the BIN chunk.
Bytes Glb(const GltfDocument& document);

Bytes TextBytes(const std::string& text);

// A .gltf text of no meshes whose asset "extras" nest `depth` arrays deep.
std::string NestedExtrasGltf(int depth);
// A .glb of one buffer of `vertices` zero positions and `primitives` unindexed primitives that all draw
// it: small once zipped, however much its primitives copy.
Bytes SharedBufferGlb(int vertices, int primitives);

// A ZIP archive holding the entries in order (deflated), written by libzip.
Bytes ZipArchive(const std::vector<std::pair<std::string, Bytes>>& entries);
// Sets the unpacked size that both headers of the entry `name` declare, leaving its data as it is.
void DeclareUnpackedSize(Bytes& archive, const std::string& name, std::uint32_t size);

}  // namespace sheetlens::testing
