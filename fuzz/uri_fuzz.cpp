// URI escaping and file URLs: no input may crash them; an absolute path without NUL survives FileUrl
// and FileUrlToPath unchanged; a URL taken back to a path never holds a NUL.

#include <string>

#include "fuzz_check.h"
#include "platform/storage_layout.h"
#include "presentation/manage_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetlens;
    const std::string_view text = fuzz::AsText(data, size);
    (void)EscapeUriString(text);

    if (auto path = FileUrlToPath(text)) {
        fuzz::Check(path->find('\0') == std::string::npos, "a decoded path holds no NUL");
    }
    if (text.starts_with('/') && text.find('\0') == std::string_view::npos) {
        auto back = FileUrlToPath(FileUrl(text));
        fuzz::Check(back.ok() && *back == text, "a path survives its file URL");
    }
    (void)IsSafeFileName(text);
    (void)LastPiece(text);
    (void)VideoCacheName(text);
    (void)AudioCacheName(text);
    return 0;
}
