#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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

// A downloaded file waiting for a check of its contents before it takes its cache name is kept as
// "." + NAME + this suffix beside it.
inline constexpr std::string_view kUncheckedSuffix = ".unchecked";

// Removes the temp files that PartialFile left in `directory` (not below it) when the process died
// mid-write: names of the form ".NAME.part" + 8 hex digits, and ".NAME.unchecked" files waiting for
// their check, whose last change is at least `minAge` old,
// so that a write under way in another process is left alone. Returns how many were removed; a file
// that cannot be removed is reported through `onError` and left.
struct LeftoverCleanup {
    int removed = 0;
    std::uint64_t bytes = 0;
};
LeftoverCleanup RemoveLeftoverTempFiles(const std::string& directory, std::chrono::seconds minAge,
                                        const std::function<void(std::string_view)>& onError = {});
bool IsPartialFileName(std::string_view name);

// Files taken under their final name by an exclusive create and filled later (a recording, a gallery
// copy, a package waiting for its check) that a crash left unfinished in `directory` (not below): for
// each name X that `isReservedName` accepts, the temp files X + ".part" and "." + X + ".part" + 8 hex
// digits, and X itself when it is empty, each at least `minAge` old. An empty X with a younger temp file
// beside it stays: another instance is filling it. A non-empty X is never touched.
LeftoverCleanup RemoveUnfinishedFiles(const std::string& directory,
                                      const std::function<bool(std::string_view)>& isReservedName,
                                      std::chrono::seconds minAge,
                                      const std::function<void(std::string_view)>& onError = {});

}  // namespace sheetlens
