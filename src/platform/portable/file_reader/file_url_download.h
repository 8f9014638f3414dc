#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/downloads.h"
#include "platform/partial_file.h"
#include "platform/portable/file_reader/download_body.h"
#include "platform/result.h"

namespace sheetlens {

// A file:// transfer read in chunks on the main loop: reading a big local file in one call would stall
// the frame it happens in. The file is opened at construction, so a missing file is an error at once.
class FileUrlDownload final : public Download {
  public:
    // The live transfers that the owner steps; each enters itself at construction and leaves at
    // destruction, so `registry` must outlive them.
    using Registry = std::vector<FileUrlDownload*>;

    // A file over `maxBytes` (0: no cap) fails at once, naming `kindName`. Without a target file the
    // body is kept as `keeping` says.
    FileUrlDownload(std::string url, std::optional<std::string> targetFile, std::size_t chunkSize,
                    Registry& registry, std::uint64_t maxBytes = 0, const char* kindName = "",
                    BodyKeeping keeping = {});
    ~FileUrlDownload() override;
    FileUrlDownload(const FileUrlDownload&) = delete;
    FileUrlDownload& operator=(const FileUrlDownload&) = delete;

    // Reads at most one chunk; the last one finishes the transfer.
    void ReadChunk();

    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return m_done; }
    float Progress() const override;
    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return 0; }
    std::span<const std::uint8_t> Body() const override { return m_body.Bytes(); }

  private:
    void Open(const std::optional<std::string>& targetFile, std::uint64_t maxBytes, const char* kindName);
    void Complete();
    void Finish(std::string error);

    std::string m_url;
    std::string m_path;
    std::size_t m_chunkSize;
    Registry* m_registry;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_read = 0;
    std::optional<PartialFile> m_target;
    DownloadBody m_body;
    std::vector<std::uint8_t> m_chunk;
    std::string m_error;
    bool m_done = false;
};

}  // namespace sheetlens
