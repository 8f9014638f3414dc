/*
 * Turns a text into a picture of a QR code. DrawQrCode refuses bad input first, lets libqrencode
 * work out the grid of modules, then paints each dark module as a black square over a buffer
 * filled with white, so the light modules and the quiet zone need no drawing of their own.
 */
#include "qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace sheetlens {

Result<Image> DrawQrCode(std::string_view text, int modulePixels) {
    if (text.empty()) {
        return Error{"a QR code needs a text"};
    }
    // The encoder takes a C string and would stop at a NUL, leaving the rest of the text out of
    // the code.
    if (text.find('\0') != std::string_view::npos) {
        return Error{"a QR code's text cannot hold a NUL byte"};
    }
    if (modulePixels < 1) {
        return Error{"a QR code's modules need a pixel at least"};
    }
    const std::string terminated(text);
    // 8-bit mode keeps every byte of the text; version 0 lets the library pick the smallest code.
    errno = 0;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (code == nullptr) {
        return Error{errno == ERANGE ? "the text is too long for a QR code"
                                     : std::string("no QR code: ") + std::strerror(errno)};
    }
    // The margin counts on both sides: a code 21 modules wide gives 21 + 2 * 4 = 29 modules, or
    // 290 pixels at 10 a module.
    const int modules = code->width + 2 * kQrQuietZoneModules;
    Image image;
    image.width = image.height = modules * modulePixels;
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4,
                        0xFF);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of a module's byte says whether it is dark.
            if ((code->data[y * code->width + x] & 1U) == 0) {
                continue;
            }
            for (int row = 0; row < modulePixels; ++row) {
                const int py = (y + kQrQuietZoneModules) * modulePixels + row;
                const int px = (x + kQrQuietZoneModules) * modulePixels;
                std::uint8_t* pixel =
                    image.pixels.data() + (static_cast<std::size_t>(py) * image.width + px) * 4;
                // Only the colour bytes are cleared; alpha keeps the 0xFF of the fill, so dark
                // pixels stay opaque.
                for (int column = 0; column < modulePixels; ++column, pixel += 4) {
                    pixel[0] = pixel[1] = pixel[2] = 0;
                }
            }
        }
    }
    return image;
}

}  // namespace sheetlens
