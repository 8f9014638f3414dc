/*
 * Exports the package cache's constructor under an unmangled C name, so it can be looked up in the
 * built module.
 */
#include "platform/desktop/asset_packages/asset_package_module.h"

#include "platform/portable/asset_packages/zip_asset_package_cache.h"

extern "C" __attribute__((visibility("default"))) sheetlens::AssetPackageCache*
sheetlens_create_asset_package_cache(const char* folder, sheetlens::DownloadService* downloads,
                                     const sheetlens::PictureCodec* codec,
                                     const sheetlens::AssetPackageLimits* limits) {
    // The last three pointers are dereferenced unchecked, so none may be null.
    return new sheetlens::ZipAssetPackageCache(folder, *downloads, *codec, *limits);
}
