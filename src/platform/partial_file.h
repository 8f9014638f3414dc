#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace sheetlens {

// A body on its way into a file. The bytes go into a fresh temp file beside the target (same directory,
// so the final rename cannot cross file systems); Commit() syncs it and renames it over the target.
// Destroying an uncommitted PartialFile removes the temp file and leaves the target as it was.
class PartialFile {
  public:
    // Creates the target's parent directories and the temp file.
    static Result<PartialFile> Create(const std::string& targetPath);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();

    Status Write(std::span<const std::uint8_t> bytes);
    // Only the first successful Commit() counts; afterwards the object holds nothing.
    Status Commit();

    const std::string& TargetPath() const { return m_targetPath; }
    const std::string& TempPath() const { return m_tempPath; }

  private:
    PartialFile(std::string targetPath, std::string tempPath, int fd);
    void Discard();

    std::string m_targetPath;
    std::string m_tempPath;
    int m_fd = -1;
};

}  // namespace sheetlens
