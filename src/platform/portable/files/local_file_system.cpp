/*
 * Carries out file operations on local paths and hands out the two directories given at
 * construction. Reads and writes are passed on to shared helpers, reads with a common size cap,
 * while deleting and renaming call the system directly and turn errno into an error text.
 */
#include "platform/portable/files/local_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace sheetlens {

namespace fs = std::filesystem;

LocalFileSystem::LocalFileSystem(std::string persistentDataPath, std::string projectDataPath)
    : m_persistentDataPath(std::move(persistentDataPath)), m_projectDataPath(std::move(projectDataPath)) {}

bool LocalFileSystem::Exists(const std::string& path) const {
    std::error_code ec;
    // Symbolic links are followed. A directory, a missing path or a failed lookup gives false, as
    // the error code overload does not throw.
    return fs::is_regular_file(path, ec);
}

Result<std::string> LocalFileSystem::ReadText(const std::string& path) const {
    return ReadRegularTextFile(path, kMaxCachedFileBytes);
}

Result<Bytes> LocalFileSystem::ReadBytes(const std::string& path) const {
    return ReadRegularFile(path, kMaxCachedFileBytes);
}

Status LocalFileSystem::WriteText(const std::string& path, std::string_view text) {
    return WriteFileAtomically(path, text);
}

Status LocalFileSystem::WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    return WriteFileAtomically(path, bytes);
}

Status LocalFileSystem::Delete(const std::string& path) {
    // A file that is already gone counts as deleted, so repeating the call is harmless.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Error{fmt::format("cannot delete {}: {}", path, std::generic_category().message(errno))};
    }
    return Status::Ok();
}

Status LocalFileSystem::Rename(const std::string& from, const std::string& to) {
    // An existing file at the destination is replaced in one step. Both paths must be on the same
    // file system, otherwise the call fails and nothing is copied.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Error{
            fmt::format("cannot move {} to {}: {}", from, to, std::generic_category().message(errno))};
    }
    return Status::Ok();
}

std::string LocalFileSystem::PersistentDataPath() const {
    // A failure here shows up, with its reason, at the first write below the directory.
    std::error_code ignored;
    // A directory that already exists is no error, so this can run on each call.
    fs::create_directories(m_persistentDataPath, ignored);
    return m_persistentDataPath;
}

std::string LocalFileSystem::ProjectDataPath() const {
    return m_projectDataPath;
}

}  // namespace sheetlens
