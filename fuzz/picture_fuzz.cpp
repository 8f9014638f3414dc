// Picture headers and decoding: no input may crash either; a decoded picture has the size its header
// names when it can be read, and nothing over the codec's pixel limit is decoded. Decoding at a fraction
// of the size, as marker pictures are, keeps at least the side asked for and never grows the picture.

#include <algorithm>

#include "fuzz_check.h"
#include "platform/picture_header.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    // Small, so that a run spends its time on parsing rather than on filling pixels.
    constexpr std::uint64_t kLimit = 1 << 20;
    static const PngJpegPictureCodec codec(kLimit);
    const auto bytes = fuzz::AsBytes(data, size);
    const auto header = ReadPictureSize(bytes);
    auto decoded = codec.Decode(bytes);
    if (decoded) {
        fuzz::Check(std::uint64_t(decoded->width) * std::uint64_t(decoded->height) <= kLimit,
                    "nothing over the limit is decoded");
        // A header this reader cannot make out is still held to the limit, by the decoder's own reading.
        fuzz::Check(!header || (static_cast<std::uint32_t>(decoded->width) == header->width &&
                                static_cast<std::uint32_t>(decoded->height) == header->height),
                    "the decoded size is the header's");
    }
    // The asked side comes from the input too, so that every fraction of the size is tried.
    const int longerSide = size > 0 ? 16 * (data[size - 1] % 64) : 0;
    auto reduced = codec.DecodeAtLeast(bytes, longerSide);
    if (reduced && decoded) {
        const int fullSide = std::max(decoded->width, decoded->height);
        const int reducedSide = std::max(reduced->width, reduced->height);
        fuzz::Check(reducedSide <= fullSide, "a reduced decode never grows the picture");
        fuzz::Check(reducedSide >= std::min(fullSide, longerSide), "a reduced decode keeps the side asked");
    }
    return 0;
}
