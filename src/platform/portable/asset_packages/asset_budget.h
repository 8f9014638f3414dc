#pragma once

// What reading one asset may take in memory beyond its package's bytes: the decoded textures and the
// vertices and indices copied out of its buffers. A small package can name far more of both than it
// holds (many pictures naming one large entry, many primitives over one large buffer), so each is
// counted before it is allocated.

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace sheetlens {

class AssetBudget {
  public:
    AssetBudget(std::uint64_t maxTextureBytes, std::uint64_t maxGeometryBytes)
        : m_maxTextureBytes(maxTextureBytes), m_maxGeometryBytes(maxGeometryBytes) {}

    // An RGBA8 texture of that size, or an error naming the cap once the asset's textures would pass it.
    Status TakeTexture(int width, int height);
    // `count` elements of `elementBytes` each, copied for the named part of a mesh.
    Status TakeGeometry(std::uint64_t count, std::uint64_t elementBytes, std::string_view what);

  private:
    std::uint64_t m_maxTextureBytes;
    std::uint64_t m_maxGeometryBytes;
    std::uint64_t m_textureBytes = 0;
    std::uint64_t m_geometryBytes = 0;
};

// Refuses a glTF JSON text that nests arrays and objects deeper than `maxDepth`: the glTF reader
// recurses once per level, so a deep enough text would overflow the stack.
Status CheckGltfNesting(std::string_view json, int maxDepth);

}  // namespace sheetlens
