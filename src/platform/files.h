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

// Writes `bytes` to `path` through a temp file in the same directory, fsync and rename, creating the
// parent directories. On failure nothing is left under `path` that was not there before.
Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
Status WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace sheetlens
