#pragma once

#include "platform/asset_packages.h"
#include "platform/downloads.h"
#include "platform/picture_codec.h"

// The asset-package backend's module ("libsheetlens_asset_packages.so"): ZipAssetPackageCache behind
// one entry point.
namespace sheetlens {

inline constexpr const char* kAssetPackageModule = "asset_packages";
inline constexpr const char* kAssetPackageModuleEntry = "sheetlens_create_asset_package_cache";
using CreateAssetPackageCacheEntry = AssetPackageCache* (*)(const char*, DownloadService*,
                                                            const PictureCodec*, const AssetPackageLimits*);

}  // namespace sheetlens

// A new ZipAssetPackageCache in `folder` that reads packages within `limits` (copied), owned by the
// caller; `downloads` and `codec` must outlive it.
extern "C" sheetlens::AssetPackageCache* sheetlens_create_asset_package_cache(
    const char* folder, sheetlens::DownloadService* downloads, const sheetlens::PictureCodec* codec,
    const sheetlens::AssetPackageLimits* limits);
