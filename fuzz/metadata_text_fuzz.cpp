// A cloud target's Base64 metadata text: no input may crash the decoder, and a decoded text is never
// longer than three quarters of its input.

#include "fuzz_check.h"
#include "tracking/image_target_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    auto decoded = DecodeMetadataText(fuzz::AsText(data, size));
    if (decoded) {
        fuzz::Check(decoded->size() * 4 <= size * 3, "decoded text no longer than its encoding allows");
    }
    return 0;
}
