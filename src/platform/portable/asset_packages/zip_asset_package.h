#pragma once

// Asset packages as ZIP archives (libzip) of glTF 2.0 assets (tinygltf). An asset named X is the
// top-level entry X.glb, or X.gltf with the buffers and images it names beside it at the top level.
//
// Everything in a package is untrusted. Entry names never become paths: the archive is read in memory
// and a glTF file's external URIs are looked up among the top-level entry names only (a URI with a
// scheme other than data:, a "/" or "\\" in it, or "..", is refused). An archive is refused whole when
// an entry name is absolute, holds a ".." piece or a backslash, or when its entry count or its total
// unpacked size passes the limits. Accessors, buffer views, indices and image sizes are checked before
// any of their bytes are read, and an asset's decoded textures and copied geometry are counted against
// the limits before they are allocated.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_geometry.h"
#include "platform/asset_packages.h"
#include "platform/picture_codec.h"

namespace sheetlens {

// An asset's model, built from glTF by the package reader, with what the renderer draws of it.
class GltfAsset final : public Asset {
  public:
    GltfAsset(std::string name, AssetModel model)
        : m_name(std::move(name)), m_model(std::move(model)), m_meshes(MeshGeometries(m_model)) {}
    const std::string& Name() const override { return m_name; }
    const AssetModel* Model() const override { return &m_model; }
    const ModelGeometry* MeshGeometry(int mesh) const override {
        return mesh >= 0 && static_cast<std::size_t>(mesh) < m_meshes.size()
                   ? &m_meshes[static_cast<std::size_t>(mesh)]
                   : nullptr;
    }

  private:
    std::string m_name;
    AssetModel m_model;
    std::vector<ModelGeometry> m_meshes;
};

// One glTF document on its own (a .glb when `binary`, else .gltf text) that names no other files, with
// the checks of a package's assets.
Result<std::shared_ptr<const Asset>> ReadGltfAsset(std::string_view name,
                                                   std::span<const std::uint8_t> document, bool binary,
                                                   const PictureCodec& codec,
                                                   const AssetPackageLimits& limits = {});

class ZipAssetPackage final : public AssetPackage {
  public:
    // Checks the archive's entries (names, count, sizes); assets are read when asked for. The codec
    // decodes textures and must outlive the package.
    static Result<std::shared_ptr<ZipAssetPackage>> Open(std::vector<std::uint8_t> archive,
                                                         const PictureCodec& codec,
                                                         const AssetPackageLimits& limits = {});
    ~ZipAssetPackage() override;
    ZipAssetPackage(const ZipAssetPackage&) = delete;
    ZipAssetPackage& operator=(const ZipAssetPackage&) = delete;

    // The asset of that name, or null when the package holds none; an asset that is there but broken
    // is an error.
    Result<std::shared_ptr<const Asset>> LoadAsset(std::string_view name) override;
    void Unload() override;

    // The names of the assets at the top level, sorted.
    std::vector<std::string> AssetNames() const;
    // Reads every asset once: a package that passes holds nothing broken.
    Status CheckAllAssets();

  private:
    struct Archive;
    static Result<std::unique_ptr<Archive>> OpenArchive(std::vector<std::uint8_t> archive,
                                                        const AssetPackageLimits& limits);
    ZipAssetPackage(std::unique_ptr<Archive> archive, const PictureCodec& codec,
                    const AssetPackageLimits& limits);

    std::unique_ptr<Archive> m_archive;
    const PictureCodec& m_codec;
    AssetPackageLimits m_limits;
};

}  // namespace sheetlens
