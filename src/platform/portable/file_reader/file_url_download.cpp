/*
 * Copies a local file, named by a URL, into a target file or a kept body, one chunk per call.
 * Construction registers the object and opens the source, checking its type and size; ReadChunk
 * then moves bytes until the size recorded at opening is reached or the source ends. A transfer
 * that has read everything goes through Complete, and success and failure alike end in Finish,
 * which sets the done flag and closes the source. An empty error text stands for success.
 */
#include "platform/portable/file_reader/file_url_download.h"

#include "platform/storage_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace sheetlens {
namespace {

std::string ErrnoText(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

}  // namespace

// A chunk size of 0 is raised to 1, because a zero-byte read returns 0 and would look like the end
// of the file. Registration precedes Open, so a transfer that fails at once is still in the
// registry, where ReadChunk does nothing for it.
FileUrlDownload::FileUrlDownload(std::string url, std::optional<std::string> targetFile,
                                 std::size_t chunkSize, Registry& registry, std::uint64_t maxBytes,
                                 const char* kindName, BodyKeeping keeping)
    : m_url(std::move(url)),
      m_chunkSize(std::max<std::size_t>(chunkSize, 1)),
      m_registry(&registry),
      m_body(std::move(keeping)) {
    m_registry->push_back(this);
    Open(targetFile, maxBytes, kindName);
}

FileUrlDownload::~FileUrlDownload() {
    // Erasing shifts the later entries, so code looping over the registry must allow for that when
    // it destroys a transfer.
    std::erase(*m_registry, this);
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void FileUrlDownload::Open(const std::optional<std::string>& targetFile, std::uint64_t maxBytes,
                           const char* kindName) {
    auto path = FileUrlToPath(m_url);
    if (!path) {
        Finish(path.error());
        return;
    }
    m_path = std::move(*path);

    // O_NONBLOCK: a FIFO without a writer would hold the open for ever; it is refused below.
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        int failure = errno;
        Finish(failure == ENOENT ? fmt::format("file not found: {}", m_path)
                                 : fmt::format("cannot read {}: {}", m_path, ErrnoText(failure)));
        return;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        Finish(fmt::format("cannot read {}: {}", m_path, ErrnoText(errno)));
        return;
    }
    // Opening a directory read-only succeeds, so the type is checked here, on the open descriptor
    // rather than the path.
    if (!S_ISREG(info.st_mode)) {
        Finish(fmt::format("cannot read {}: not a regular file", m_path));
        return;
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
    if (maxBytes > 0 && m_size > maxBytes) {
        Finish(fmt::format("cannot read {}: {} bytes, over the {}-byte limit for {}", m_path, m_size,
                           maxBytes, kindName));
        return;
    }

    if (targetFile) {
        auto target = PartialFile::Create(*targetFile);
        if (!target) {
            Finish(target.error());
            return;
        }
        m_target.emplace(std::move(*target));
    } else if (Status kept = m_body.Expect(m_size); !kept) {
        Finish(kept.error());
        return;
    }
    m_chunk.resize(m_chunkSize);
}

float FileUrlDownload::Progress() const {
    if (m_done) {
        return 1.0F;
    }
    // An empty file reports 0 until the first ReadChunk completes it.
    return m_size == 0 ? 0.0F : static_cast<float>(static_cast<double>(m_read) / static_cast<double>(m_size));
}

void FileUrlDownload::ReadChunk() {
    if (m_done) {
        return;
    }
    // The file is taken at the size it had when the transfer started: bytes appended later are not
    // read, and a file cut short ends the transfer with what it still held.
    if (m_read >= m_size) {
        Complete();
        return;
    }
    // With 10 bytes and a chunk size of 4, full reads bring 4, 4 and 2, and the third call also
    // completes the transfer.
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkSize, m_size - m_read));
    ssize_t count = 0;
    do {
        count = ::read(m_fd, m_chunk.data(), wanted);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        Finish(fmt::format("cannot read {}: {}", m_path, ErrnoText(errno)));
        return;
    }
    const std::size_t got = static_cast<std::size_t>(count);
    if (got > 0) {
        const std::span<const std::uint8_t> chunk(m_chunk.data(), got);
        if (Status written = m_target ? m_target->Write(chunk) : m_body.Append(chunk); !written) {
            Finish(written.error());
            return;
        }
    }
    m_read += got;
    if (got == 0 || m_read >= m_size) {
        Complete();
    }
}

void FileUrlDownload::Complete() {
    // Must run before Finish, which drops the target and takes the outcome as text.
    Status completed = m_target ? m_target->Commit() : m_body.Finish();
    Finish(completed ? std::string() : completed.error());
}

void FileUrlDownload::Finish(std::string error) {
    m_done = true;
    m_error = std::move(error);
    // Only a failure empties the body; after success Body() still has to hand it out.
    if (!m_error.empty()) {
        m_body.Clear();
    }
    m_target.reset();
    m_chunk = {};
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace sheetlens
