// Picture headers and decoding: no input may crash either; a decoded picture has the size its header
// names when it can be read, and nothing over the codec's pixel limit is decoded.

#include "fuzz_check.h"
#include "platform/desktop/codecs/png_jpeg_picture_codec.h"
#include "platform/picture_header.h"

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
    return 0;
}
