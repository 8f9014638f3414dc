/*
 * Writes a whole buffer through a PartialFile by Create, Write and Commit in that order; an early
 * return leaves the temp file to the PartialFile's destructor.
 */
#include "platform/files.h"

#include "platform/partial_file.h"

namespace sheetlens {

Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    Result<PartialFile> file = PartialFile::Create(path);
    if (!file) {
        return Error{file.error()};
    }
    if (Status written = file->Write(bytes); !written) {
        return written;
    }
    return file->Commit();
}

Status WriteFileAtomically(const std::string& path, std::string_view text) {
    // The bytes go out unchanged, without a terminator.
    return WriteFileAtomically(path,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace sheetlens
