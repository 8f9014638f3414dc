// Stored target data files: no input may crash the decoder or make it take memory the file does not
// account for.

#include "fuzz_check.h"
#include "platform/portable/tracking/target_features.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)sheetlens::DecodeTargetData(sheetlens::fuzz::AsBytes(data, size));
    return 0;
}
