// Feeds arbitrary bytes to the glTF reader of asset packages, as a .glb when they start like one and
// as .gltf text otherwise. No input may crash it or trip a sanitizer, and a loaded asset's indices all
// point inside the arrays they name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "asset_checks.h"
#include "platform/portable/asset_packages/zip_asset_package.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    static const PngJpegPictureCodec codec;
    AssetPackageLimits limits;
    limits.maxTextureSide = 512;
    // Room for a few such textures and a large mesh, not for hundreds of copies of either.
    limits.maxTextureBytes = 8U * 1024U * 1024U;
    limits.maxGeometryBytes = 8U * 1024U * 1024U;
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    auto asset = ReadGltfAsset("Model", std::span(data, size), binary, codec, limits);
    if (!asset) {
        fuzz::Check(!asset.error().empty(), "a refused asset says why");
        return 0;
    }
    fuzz::Check(*asset != nullptr && (*asset)->Model() != nullptr, "a read asset has a model");
    fuzz::CheckModel(*(*asset)->Model());
    return 0;
}
