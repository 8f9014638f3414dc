#pragma once

// Files and the data directories.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sheetlens {

using Bytes = std::vector<std::uint8_t>;

// Whole-file access. Every write replaces the target atomically (temp file beside it, fsync, rename), so
// a crash never leaves a half-written file under the target's name. Failures come back as results.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual bool Exists(const std::string& path) const = 0;
    virtual Result<std::string> ReadText(const std::string& path) const = 0;
    virtual Result<Bytes> ReadBytes(const std::string& path) const = 0;
    virtual Status WriteText(const std::string& path, std::string_view text) = 0;
    virtual Status WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
    // Deleting a missing file succeeds.
    virtual Status Delete(const std::string& path) = 0;
    // Moves `from` over `to` in one step (both in the same directory tree), replacing what was there.
    virtual Status Rename(const std::string& from, const std::string& to) = 0;

    // The per-user writable directory that outlives the run; created on first use.
    virtual std::string PersistentDataPath() const = 0;
    // The project's data folder of the development environment.
    virtual std::string ProjectDataPath() const = 0;
};

// Whole-file reads of files from outside (tables, pictures, scripts, settings) and of the app's own.
// Only a regular file is read: a FIFO, a device, a socket or a directory is refused at once, never
// waited on, and so is a file longer than `maxBytes`.
Result<Bytes> ReadRegularFile(const std::string& path, std::uint64_t maxBytes);
Result<std::string> ReadRegularTextFile(const std::string& path, std::uint64_t maxBytes);

// "a FIFO, not a regular file" and the like, for a stat mode.
std::string_view FileTypeName(unsigned mode);

// The caps of local reads, matching the download limits of the same kinds.
inline constexpr std::uint64_t kMaxTextFileBytes = 16ULL * 1024 * 1024;     // tables, scripts, settings
inline constexpr std::uint64_t kMaxPictureFileBytes = 32ULL * 1024 * 1024;  // pictures, target data
inline constexpr std::uint64_t kMaxCachedFileBytes = 512ULL * 1024 * 1024;  // anything downloaded

// Writes `bytes` to `path` through a temp file in the same directory, fsync and rename, creating the
// parent directories. On failure nothing is left under `path` that was not there before. Only a regular
// file or a missing one is replaced: a directory, FIFO, device, socket or symbolic link at `path` is
// refused with an error and left as it was.
Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
Status WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace sheetlens
