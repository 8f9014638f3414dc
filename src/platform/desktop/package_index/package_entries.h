#pragma once

// What an asset package (a ZIP archive) holds, read from memory without unpacking it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace sheetlens {

// The entry names of the archive, folders included, in archive order; an error when the bytes are not
// a ZIP archive. The bytes are not kept.
Result<std::vector<std::string>> ListPackageEntries(std::span<const std::uint8_t> bytes);

// Whether a package whose entries are `entries` holds the asset named `assetName`: an entry whose file
// name (the part after its last "/") is the asset's name, or that name followed by ".gltf" or ".glb".
bool PackageHoldsAsset(const std::vector<std::string>& entries, std::string_view assetName);

}  // namespace sheetlens
