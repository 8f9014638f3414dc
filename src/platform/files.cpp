#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// Keeps the temp name within NAME_MAX even when the target's own name is close to it.
constexpr std::size_t kMaxTempStem = 200;
constexpr int kTempNameAttempts = 16;

Error ErrnoError(std::string_view what, const std::string& path, int errorNumber) {
    return Error{fmt::format("{} {}: {}", what, path, std::generic_category().message(errorNumber))};
}

// Opens a fresh file beside the target. O_EXCL makes the name ours alone even when another process
// writes the same target at the same time.
int OpenTempFile(const fs::path& target, std::string& tempPath) {
    std::random_device entropy;
    std::string stem = "." + target.filename().string().substr(0, kMaxTempStem) + ".tmp";
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        tempPath = (target.parent_path() / fmt::format("{}{:08x}", stem, entropy())).string();
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself survive a power cut. Some file systems cannot sync a directory (EINVAL);
// there the rename is as durable as it gets.
int SyncDirectory(const fs::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    fs::path target(path);
    if (!target.has_filename()) {
        return Error{fmt::format("cannot write {}: no file name", path)};
    }
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        return Error{fmt::format("cannot write {}: {}", path, ec.message())};
    }

    std::string tempPath;
    int fd = OpenTempFile(directory / target.filename(), tempPath);
    if (fd < 0) {
        return ErrnoError("cannot write", path, errno);
    }
    bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int writeErrno = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        int failure = written ? errno : writeErrno;
        ::unlink(tempPath.c_str());
        return ErrnoError("cannot write", path, failure);
    }
    if (int failure = SyncDirectory(directory); failure != 0) {
        return ErrnoError("cannot sync the directory of", path, failure);
    }
    return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view text) {
    return WriteFileAtomically(path,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool IsSafeFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace sheetlens
