#pragma once

#include <memory>
#include <string>

#include "platform/asset_packages.h"
#include "platform/downloads.h"
#include "platform/picture_codec.h"

namespace sheetlens {

// The desktop asset-package cache as the app uses it: ZipAssetPackageCache, loaded from its module the
// first time a package is asked for, so that libzip and the glTF reader cost nothing to runs that show
// no model. When the module cannot be loaded, every load fails at once with the loader's reason and
// nothing counts as cached. `downloads` and `codec` must outlive the cache.
class LazyAssetPackageCache final : public AssetPackageCache {
  public:
    LazyAssetPackageCache(std::string folder, DownloadService& downloads, const PictureCodec& codec,
                          AssetPackageLimits limits = {})
        : m_folder(std::move(folder)), m_downloads(downloads), m_codec(codec), m_limits(limits) {}

    bool IsReady() const override { return true; }
    bool IsCached(std::string_view url, int version) const override;
    std::unique_ptr<AssetPackageLoad> LoadFromCacheOrDownload(std::string_view url, int version) override;
    void Pump() override;

  private:
    AssetPackageCache* Backend() const;

    std::string m_folder;
    DownloadService& m_downloads;
    const PictureCodec& m_codec;
    AssetPackageLimits m_limits;
    mutable std::unique_ptr<AssetPackageCache> m_backend;
    mutable bool m_tried = false;
    mutable std::string m_loadError;
};

}  // namespace sheetlens
