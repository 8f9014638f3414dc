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

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/model_geometry.h"
#include "platform/result.h"

namespace sheetlens {

// One model of a package, as the renderer draws it. Immutable; its content is the backend's.
class Asset {
  public:
    virtual ~Asset() = default;
    virtual const std::string& Name() const = 0;
    // The meshes and materials to draw; null for assets that have nothing to draw.
    virtual const ModelGeometry* Geometry() const { return nullptr; }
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
