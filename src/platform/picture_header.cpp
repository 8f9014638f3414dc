/*
 * Picks a parser by the leading bytes, then has it find the two size fields without decoding
 * pixels. Both parsers hand their numbers to Checked, so a zero side fails the same way in either
 * format. The BigEndian helpers do no bounds check: each caller compares its offsets with the
 * span's size first. The JPEG walk keeps one cursor that only moves forward, so it ends on damaged
 * input too.
 */
#include "platform/picture_header.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace sheetlens {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Needs at + 3 inside `bytes`. The widening comes before the shift because a plain byte promotes
// to signed int, where 0xFF << 24 does not fit.
std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

std::uint32_t BigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 8) | bytes[at + 1];
}

Result<PictureSize> Checked(PictureSize size) {
    if (size.width == 0 || size.height == 0) {
        return Error{"picture header gives a size of zero"};
    }
    return size;
}

Result<PictureSize> ReadPngSize(std::span<const std::uint8_t> bytes) {
    // signature, chunk length, "IHDR", width, height
    constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 8;
    if (bytes.size() < kIhdrEnd || bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' ||
        bytes[15] != 'R') {
        return Error{"PNG header cut short or without IHDR"};
    }
    return Checked({BigEndian32(bytes, 16), BigEndian32(bytes, 20)});
}

bool IsStartOfFrame(std::uint8_t marker) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

Result<PictureSize> ReadJpegSize(std::span<const std::uint8_t> bytes) {
    std::size_t at = 2;  // past FF D8
    while (at < bytes.size()) {
        if (bytes[at] != 0xFF) {
            // Stray bytes between segments: decoders skip them to the next marker, and so does this.
            ++at;
            continue;
        }
        while (at < bytes.size() && bytes[at] == 0xFF) {
            ++at;  // fill bytes
        }
        if (at >= bytes.size()) {
            break;
        }
        const std::uint8_t marker = bytes[at++];
        if (marker == 0x00) {
            continue;  // FF 00 is no marker: decoders skip it as stray data
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // stand-alone markers carry no length
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return Error{"JPEG without a frame header before its image data"};
        }
        if (at + 2 > bytes.size()) {
            break;
        }
        const std::size_t length = BigEndian16(bytes, at);
        // The length counts its own two bytes, so a smaller value is malformed; 0 would leave the
        // cursor on the length field.
        if (length < 2) {
            return Error{"JPEG segment with a length below 2"};
        }
        if (IsStartOfFrame(marker)) {
            // length, precision, height, width
            if (at + 7 > bytes.size() || length < 7) {
                break;
            }
            // Height is stored before width, hence the swapped offsets: 2 length bytes and 1
            // precision byte put height at +3 and width at +5.
            return Checked({BigEndian16(bytes, at + 5), BigEndian16(bytes, at + 3)});
        }
        // `at` still points at the length field, so adding the length lands just past the segment:
        // a length of 16 read at offset 4 leads to 20.
        at += length;
    }
    return Error{"JPEG header cut short"};
}

}  // namespace

Result<PictureSize> ReadPictureSize(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kPngSignature.size() &&
        std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
        return ReadPngSize(bytes);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return ReadJpegSize(bytes);
    }
    return Error{"not a PNG or JPEG picture"};
}

}  // namespace sheetlens
