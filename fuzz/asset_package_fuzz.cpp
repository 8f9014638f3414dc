// Feeds arbitrary bytes to the asset-package reader as a ZIP archive, and reads every asset it names.
// No input may crash it or trip a sanitizer, and these must hold for every input:
// - an archive that opens lists only names of top-level .glb/.gltf entries;
// - every asset it names either loads or gives an error text, and a loaded asset's indices all point
//   inside the arrays they name (the promise drawing code relies on).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "asset_checks.h"
#include "platform/portable/asset_packages/zip_asset_package.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    static const PngJpegPictureCodec codec;
    AssetPackageLimits limits;
    // Small enough that the fuzzer cannot spend its time on legitimately large entries.
    limits.maxUnpackedBytes = 8U * 1024U * 1024U;
    limits.maxTextureSide = 512;
    // Room for a few such textures and a large mesh, not for hundreds of copies of either.
    limits.maxTextureBytes = 8U * 1024U * 1024U;
    limits.maxGeometryBytes = 8U * 1024U * 1024U;
    auto package = ZipAssetPackage::Open(std::vector<std::uint8_t>(data, data + size), codec, limits);
    if (!package) {
        fuzz::Check(!package.error().empty(), "a refused archive says why");
        return 0;
    }
    for (const auto& name : package.value()->AssetNames()) {
        fuzz::Check(name.find('/') == std::string::npos, "assets are top-level entries");
        auto asset = package.value()->LoadAsset(name);
        if (!asset) {
            fuzz::Check(!asset.error().empty(), "a refused asset says why");
            continue;
        }
        fuzz::Check(*asset != nullptr, "a listed asset is there");
        fuzz::CheckModel(*(*asset)->Model());
    }
    return 0;
}
