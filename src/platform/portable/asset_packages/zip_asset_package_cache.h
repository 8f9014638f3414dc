#pragma once

// The desktop asset-package cache: one ZIP file per link and version in a folder of the data
// directory (kAssetPackageFolder), named by AssetPackageCacheName, so no part of a link becomes a path.
//
// A package the folder holds is loaded from it without any download. Any other is downloaded through
// the download service into a temp file beside its cache name ("<name>.part", written and renamed by
// the service only once whole), then opened and every asset in it read; only a package that passes is
// renamed to its cache name. A broken download is deleted and its load fails with the reason. The app
// never clears the folder.
//
// Loads advance in Pump, on the main loop; opening a package runs there too (a few milliseconds for
// the small packages of a marker). The download service and the codec must outlive the cache.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_packages.h"
#include "platform/downloads.h"
#include "platform/picture_codec.h"
#include "platform/portable/asset_packages/zip_asset_package.h"

namespace sheetlens {

class ZipAssetPackageCache final : public AssetPackageCache {
  public:
    // `folder` is created when missing.
    ZipAssetPackageCache(std::string folder, DownloadService& downloads, const PictureCodec& codec,
                         AssetPackageLimits limits = {});
    ~ZipAssetPackageCache() override;
    ZipAssetPackageCache(const ZipAssetPackageCache&) = delete;
    ZipAssetPackageCache& operator=(const ZipAssetPackageCache&) = delete;

    // Always ready: a folder that cannot be made shows as failing loads, with the reason.
    bool IsReady() const override { return true; }
    bool IsCached(std::string_view url, int version) const override;
    std::unique_ptr<AssetPackageLoad> LoadFromCacheOrDownload(std::string_view url, int version) override;
    void Pump() override;

    // Where the package of that link and version is kept.
    std::string PathFor(std::string_view url, int version) const;
    const std::string& Folder() const { return m_folder; }

  private:
    struct LoadState;
    class Load;

    void Advance(LoadState& state);
    void Finish(LoadState& state, Result<std::shared_ptr<ZipAssetPackage>> package);

    std::string m_folder;
    std::string m_folderError;
    DownloadService& m_downloads;
    const PictureCodec& m_codec;
    AssetPackageLimits m_limits;
    std::vector<std::weak_ptr<LoadState>> m_running;
};

}  // namespace sheetlens
