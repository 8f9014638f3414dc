/*
 * Collects the bytes of one download and hands them out as a single span. The bytes sit in the
 * vector, behind an open descriptor or in a read-only mapping, and Bytes() tells these apart by
 * checking the mapping first and the descriptor next. Expect may choose the place early, Append
 * fills it and moves it when needed, and Finish turns the descriptor into the mapping. One size
 * counter serves them all and is also the length of the mapping, so it must not change while a
 * mapping exists.
 */
#include "platform/portable/file_reader/download_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

constexpr int kTempNameAttempts = 16;

std::string ErrnoText(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

}  // namespace

DownloadBody::DownloadBody(BodyKeeping keeping)
    : m_threshold(keeping.maxInMemoryBytes), m_directory(std::move(keeping.spillDirectory)) {}

DownloadBody::~DownloadBody() {
    Clear();
}

Status DownloadBody::Expect(std::uint64_t length) {
    // Once bytes are held, a file is open or the body is finished, an announced length changes
    // nothing and still succeeds.
    if (m_finished || Spilled() || !m_memory.empty()) {
        return {};
    }
    if (m_threshold > 0 && length > m_threshold) {
        return Spill();
    }
    m_memory.reserve(static_cast<std::size_t>(length));
    return {};
}

Status DownloadBody::Append(std::span<const std::uint8_t> bytes) {
    if (m_finished) {
        return Error{"the body is already complete"};
    }
    // The total including this chunk decides, and exactly the threshold still fits: with 100
    // allowed and 60 held, 40 more bytes stay in memory, while 41 move the body to the file first.
    if (!Spilled() && m_threshold > 0 && m_size + bytes.size() > m_threshold) {
        if (Status spilled = Spill(); !spilled) {
            return spilled;
        }
    }
    if (!Spilled()) {
        m_memory.insert(m_memory.end(), bytes.begin(), bytes.end());
        m_size += bytes.size();
        return {};
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error{fmt::format("cannot keep the body in {}: {}", m_directory, ErrnoText(errno))};
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        m_size += static_cast<std::uint64_t>(written);
    }
    return {};
}

Status DownloadBody::Spill() {
    std::error_code ec;
    if (m_directory.empty()) {
        m_directory = fs::temp_directory_path(ec).string();
        if (ec) {
            return Error{fmt::format("cannot keep the body: no temp directory ({})", ec.message())};
        }
    }
    fs::create_directories(m_directory, ec);
    if (ec) {
        return Error{fmt::format("cannot keep the body in {}: {}", m_directory, ec.message())};
    }

    int fd = ::open(m_directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No O_TMPFILE on this file system: a name of our own for the moment it takes to remove it.
        std::random_device entropy;
        // Starting with EEXIST lets the loop run; only a name already taken is worth another try,
        // and other errors end it.
        int failure = EEXIST;
        for (int attempt = 0; attempt < kTempNameAttempts && fd < 0 && failure == EEXIST; ++attempt) {
            const std::string path =
                (fs::path(m_directory) / fmt::format(".download.part{:08x}", entropy())).string();
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            failure = errno;
            if (fd >= 0 && ::unlink(path.c_str()) != 0) {
                m_namedPath = path;
            }
        }
        if (fd < 0) {
            return Error{fmt::format("cannot keep the body in {}: {}", m_directory, ErrnoText(failure))};
        }
    }
    m_fd = fd;

    // With m_fd set, Append takes its file branch and cannot spill again. The counter restarts at
    // zero because Append counts the held bytes once more.
    std::vector<std::uint8_t> held;
    held.swap(m_memory);
    m_size = 0;
    return Append(held);
}

Status DownloadBody::Finish() {
    if (m_finished) {
        return {};
    }
    m_finished = true;
    if (m_fd < 0) {
        return {};
    }
    // Taken out of the member first, so that Clear on the failure path does not close it a second
    // time.
    const int fd = std::exchange(m_fd, -1);
    // mmap refuses a length of zero, so an empty spilled body gets no mapping and Bytes() falls
    // through to the empty vector.
    if (m_size > 0) {
        void* mapping = ::mmap(nullptr, static_cast<std::size_t>(m_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            const int failure = errno;
            ::close(fd);
            Clear();
            return Error{fmt::format("cannot map the body kept in {}: {}", m_directory, ErrnoText(failure))};
        }
        m_mapping = mapping;
    }
    // The mapping keeps the file alive.
    ::close(fd);
    return {};
}

void DownloadBody::Unmap() {
    if (m_mapping != nullptr) {
        ::munmap(m_mapping, static_cast<std::size_t>(m_size));
        m_mapping = nullptr;
    }
}

void DownloadBody::Clear() {
    // Has to come before m_size is zeroed, since munmap needs the mapped length.
    Unmap();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_namedPath.empty()) {
        ::unlink(m_namedPath.c_str());
        m_namedPath.clear();
    }
    m_memory = {};
    m_size = 0;
}

std::span<const std::uint8_t> DownloadBody::Bytes() const {
    if (m_mapping != nullptr) {
        return {static_cast<const std::uint8_t*>(m_mapping), static_cast<std::size_t>(m_size)};
    }
    if (m_fd >= 0) {
        return {};
    }
    return m_memory;
}

}  // namespace sheetlens
