#pragma once

// Asset packages and their download cache.
//
// A package is fetched by link and version through the cache: a package the cache holds for that link
// at that version is loaded from it without any network access, any other is downloaded, stored under
// that link and version, and loaded. The app never clears the cache. A load runs like a download: it
// advances only when the cache is pumped (once per frame, on the main loop) and reports progress,
// completion and an error text.
//
// Ownership: the caller owns the load object and, once it is done, shares the package. An asset is
// shared by the package and every instance made from it, so instances outlive the package's Unload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/image.h"
#include "platform/model_geometry.h"
#include "platform/result.h"

namespace sheetlens {

// What drawing a model needs, in glTF 2.0's terms and coordinates (right-handed, y up, metres, angles
// as quaternions). Every index in it has been checked against the array it points into, so a reader
// may use them without tests; -1 means none.
struct AssetPrimitive {
    // One vertex per entry; normals and texCoords are either empty or as long as positions.
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    // TEXCOORD_0, with (0, 0) at the top left of the texture.
    std::vector<glm::vec2> texCoords;
    // Triangles, three indices each, every one below positions.size().
    std::vector<std::uint32_t> indices;
    int material = -1;
};

struct AssetMesh {
    std::string name;
    std::vector<AssetPrimitive> primitives;
};

enum class AssetAlphaMode : std::uint8_t { Opaque, Mask, Blend };

struct AssetMaterial {
    std::string name;
    // Linear RGBA, multiplied with the base colour texture when there is one.
    glm::vec4 baseColorFactor = glm::vec4(1);
    int baseColorTexture = -1;  // into AssetModel::textures
    AssetAlphaMode alphaMode = AssetAlphaMode::Opaque;
    // Mask: fragments whose alpha is below this are dropped.
    float alphaCutoff = 0.5F;
    bool doubleSided = false;
};

struct AssetNode {
    std::string name;
    // The transform relative to the parent node (or to the model for a root).
    glm::vec3 translation = glm::vec3(0);
    glm::quat rotation = glm::quat(1, 0, 0, 0);
    glm::vec3 scale = glm::vec3(1);
    int mesh = -1;
    std::vector<int> children;
};

struct AssetModel {
    // A forest: every node is the child of at most one node, and roots lists those of none (the
    // scene's nodes, in its order).
    std::vector<AssetNode> nodes;
    std::vector<int> roots;
    std::vector<AssetMesh> meshes;
    std::vector<AssetMaterial> materials;
    // RGBA8 pictures decoded by the picture codec, row 0 the picture's top.
    std::vector<Image> textures;
    // How each of the textures is sampled, in their order (as long as textures).
    std::vector<TextureSampler> samplers;
};

// One model of a package, as the renderer draws it. Immutable.
class Asset {
  public:
    virtual ~Asset() = default;
    virtual const std::string& Name() const = 0;
    // The meshes and materials to draw; null for assets that have nothing to draw.
    virtual const ModelGeometry* Geometry() const { return nullptr; }
    // What to draw of Model()->meshes[mesh], in the engine's coordinates; null when there is nothing.
    virtual const ModelGeometry* MeshGeometry(int mesh) const {
        (void)mesh;
        return nullptr;
    }
    // The model to draw; null for an asset with nothing to draw (test doubles).
    virtual const AssetModel* Model() const { return nullptr; }
};

// A copy of an asset to place in the scene. Its name is the asset's followed by "(Clone)".
struct AssetInstance {
    std::string name;
    std::shared_ptr<const Asset> asset;
};

inline AssetInstance Instantiate(std::shared_ptr<const Asset> asset) {
    std::string name = asset ? asset->Name() + "(Clone)" : std::string("(Clone)");
    return {std::move(name), std::move(asset)};
}

class AssetPackage {
  public:
    virtual ~AssetPackage() = default;

    // The asset of that name, or null when the package holds none. An empty name, and any name after
    // Unload, is refused with an error.
    virtual Result<std::shared_ptr<const Asset>> LoadAsset(std::string_view name) = 0;
    // Releases the package's own data; instances already made keep their assets.
    virtual void Unload() = 0;
};

// A running load. Destroying it abandons the load; a package that was not completely downloaded is
// not stored in the cache.
class AssetPackageLoad {
  public:
    virtual ~AssetPackageLoad() = default;

    virtual const std::string& Url() const = 0;
    virtual bool IsDone() const = 0;
    // 0 to 1; 1 once done.
    virtual float Progress() const = 0;
    // Empty while running and after success.
    virtual const std::string& ErrorText() const = 0;
    // The loaded package once the load has succeeded; null otherwise.
    virtual std::shared_ptr<AssetPackage> Package() const = 0;

    bool Succeeded() const { return IsDone() && ErrorText().empty(); }
    bool Failed() const { return IsDone() && !ErrorText().empty(); }
};

// What the package reader accepts of a package; the deployer may change them in the settings file.
struct AssetPackageLimits {
    std::size_t maxEntries = 1024;
    // The sum of the sizes the entries unpack to, as the archive declares them and as read.
    std::uint64_t maxUnpackedBytes = 256U * 1024U * 1024U;
    std::uint64_t maxArchiveBytes = 256U * 1024U * 1024U;
    // Textures larger in either direction are refused before they are decoded.
    int maxTextureSide = 4096;
    // What reading one asset may take in memory: its decoded textures (4 bytes a pixel, each picture
    // counted once however many textures use it) and the vertices and indices copied from its buffers.
    std::uint64_t maxTextureBytes = 256U * 1024U * 1024U;
    std::uint64_t maxGeometryBytes = 64U * 1024U * 1024U;
    // A glTF JSON text nested deeper is refused before it is parsed.
    int maxJsonDepth = 64;
};

class AssetPackageCache {
  public:
    virtual ~AssetPackageCache() = default;

    // False while the cache is still being opened; nothing else may be asked until it is true.
    virtual bool IsReady() const = 0;
    virtual bool IsCached(std::string_view url, int version) const = 0;
    // Never null; a load that cannot start is done at once with an error. The cache must outlive its
    // loads.
    virtual std::unique_ptr<AssetPackageLoad> LoadFromCacheOrDownload(std::string_view url, int version) = 0;
    // Advances every load by one step.
    virtual void Pump() = 0;
};

}  // namespace sheetlens
