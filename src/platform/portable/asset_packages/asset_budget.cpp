/*
 * Keeps two running totals for one asset, decoded texture bytes and copied mesh bytes, and refuses
 * a request that would push a total past its cap. A refusal leaves the total unchanged, so callers
 * must ask before they allocate and stop on an error. The nesting check is separate and keeps no
 * state: it measures a JSON text before anything parses it.
 */
#include "platform/portable/asset_packages/asset_budget.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "platform/json_nesting.h"

namespace sheetlens {

namespace {

constexpr std::uint64_t kMiB = 1024U * 1024U;

std::string Amount(std::uint64_t bytes) {
    return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

}  // namespace

Status AssetBudget::TakeTexture(int width, int height) {
    // Two sides of 2^31 - 1 give just under 2^64 bytes, so this product cannot wrap.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) * 4U;
    if (bytes > m_maxTextureBytes - std::min(m_textureBytes, m_maxTextureBytes)) {
        return Error{fmt::format("its textures decode to more than the {} an asset may take",
                                 Amount(m_maxTextureBytes))};
    }
    m_textureBytes += bytes;
    return {};
}

Status AssetBudget::TakeGeometry(std::uint64_t count, std::uint64_t elementBytes, std::string_view what) {
    const std::uint64_t room = m_maxGeometryBytes - std::min(m_geometryBytes, m_maxGeometryBytes);
    // Dividing the room avoids a product that could wrap.
    if (elementBytes != 0 && count > room / elementBytes) {
        return Error{
            fmt::format("its meshes copy to more than the {} of vertices and indices an asset may "
                        "take (at the {})",
                        Amount(m_maxGeometryBytes), what)};
    }
    m_geometryBytes += count * elementBytes;
    return {};
}

Status CheckGltfNesting(std::string_view json, int maxDepth) {
    if (JsonNestingDepth(json, maxDepth) > maxDepth) {
        return Error{fmt::format("the glTF JSON nests arrays and objects deeper than {} levels", maxDepth)};
    }
    return {};
}

}  // namespace sheetlens
