#pragma once

#include <string_view>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// The pixels a QR code module takes by default: big enough to print and to read from a poster.
inline constexpr int kQrModulePixels = 10;
// The light margin around the code, in modules, that readers need to find it.
inline constexpr int kQrQuietZoneModules = 4;

// A QR code of `text` (its bytes as they are, error correction level M), black modules on white, each
// `modulePixels` square, inside the quiet zone. An error when the text is empty or too long for a code.
Result<Image> DrawQrCode(std::string_view text, int modulePixels = kQrModulePixels);

}  // namespace sheetlens
