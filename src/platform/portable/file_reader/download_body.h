#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace sheetlens {

// Where bodies without a target file are kept.
struct BodyKeeping {
    // Longer bodies go to a temp file; 0: every body stays in memory.
    std::uint64_t maxInMemoryBytes = 0;
    // Where those temp files are made; empty: the system's temp directory.
    std::string spillDirectory = {};
};

// The body of a download that has no target file. Up to `maxInMemoryBytes` it grows in memory; past
// that (or as soon as the announced length says it will pass it) it moves into a temp file of its own
// in `spillDirectory` and the rest is appended there. Finishing maps that file read-only, so that a
// large body is held by file-backed pages the kernel can drop, not by the heap.
//
// The temp file has no name while it is used: O_TMPFILE where the file system has it, else a name
// that the start-up clean-up of leftover temp files knows (".download.part" + 8 hex digits), removed
// right after it is opened. It ends with the object.
class DownloadBody {
  public:
    explicit DownloadBody(BodyKeeping keeping);
    ~DownloadBody();
    DownloadBody(const DownloadBody&) = delete;
    DownloadBody& operator=(const DownloadBody&) = delete;

    // The length the answer announces, before its first byte: room for it in memory, or the temp file
    // at once when it is over the threshold.
    Status Expect(std::uint64_t length);
    // An error when the temp file cannot be made or written; the body is then unusable.
    Status Append(std::span<const std::uint8_t> bytes);
    // Maps a spilled body; afterwards Append is refused.
    Status Finish();
    // Drops everything; Bytes() is empty afterwards.
    void Clear();

    // All of the body once finished; while running the part still in memory, which is empty once it
    // has moved to its file.
    std::span<const std::uint8_t> Bytes() const;
    std::uint64_t Size() const { return m_size; }
    bool Spilled() const { return m_fd >= 0 || m_mapping != nullptr; }

  private:
    Status Spill();
    void Unmap();

    std::uint64_t m_threshold;
    std::string m_directory;
    std::vector<std::uint8_t> m_memory;
    int m_fd = -1;
    // Set only where the temp file kept a name that could not be removed at once.
    std::string m_namedPath;
    void* m_mapping = nullptr;
    std::uint64_t m_size = 0;
    bool m_finished = false;
};

}  // namespace sheetlens
