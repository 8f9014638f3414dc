// Content metadata JSON from a cloud target: no input may crash the reader, and what it accepts is
// written and read back unchanged.

#include "fuzz_check.h"
#include "presentation/content_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    auto read = ReadContentMetadata(fuzz::AsText(data, size));
    if (read) {
        auto again = ReadContentMetadata(WriteContentMetadata(*read));
        fuzz::Check(again.ok() && *again == *read, "written metadata reads back the same");
    }
    return 0;
}
