/*
 * Gives access to files on a POSIX desktop and works out the per-user data directory. Reads and
 * writes go through shared helpers, with a size limit on reads, while deleting and renaming call
 * the system directly and turn errno into an error text. The object keeps two paths fixed at
 * construction, and asking for the persistent one also creates it on disk.
 */
#include "platform/desktop/files/local_file_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// A variable set to the empty string counts as unset, so callers need only test for null.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string HomeDirectory() {
    if (const char* home = NonEmptyEnv("HOME")) {
        return home;
    }
    // Services started without a login environment still have a home in the password database.
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    // The call returns 0 even when the user has no entry, so `found` has to be tested too. The
    // entry's strings live in `buffer`, and the return copies the path out before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return ".";
}

}  // namespace

LocalFileSystem::LocalFileSystem(std::string persistentDataPath, std::string projectDataPath)
    : m_persistentDataPath(std::move(persistentDataPath)), m_projectDataPath(std::move(projectDataPath)) {}

// Directories give false, and so does a failed lookup, since the error code is dropped. A symbolic
// link counts when it leads to a regular file.
bool LocalFileSystem::Exists(const std::string& path) const {
    std::error_code ec;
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
    // A file that is already gone counts as deleted, so a repeated delete succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Error{fmt::format("cannot delete {}: {}", path, std::generic_category().message(errno))};
    }
    return Status::Ok();
}

Status LocalFileSystem::Rename(const std::string& from, const std::string& to) {
    // An existing file at `to` is replaced in one step. A move across file systems fails and is
    // returned as an error.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Error{
            fmt::format("cannot move {} to {}: {}", from, to, std::generic_category().message(errno))};
    }
    return Status::Ok();
}

std::string LocalFileSystem::PersistentDataPath() const {
    // A failure here shows up, with its reason, at the first write below the directory.
    std::error_code ignored;
    fs::create_directories(m_persistentDataPath, ignored);
    return m_persistentDataPath;
}

std::string LocalFileSystem::ProjectDataPath() const {
    return m_projectDataPath;
}

std::string DefaultDataDirectory() {
    // Relative values are to be ignored by the XDG rules.
    const char* dataHome = NonEmptyEnv("XDG_DATA_HOME");
    // "/data" gives "/data/sheetlens"; "data" is skipped, and with HOME "/home/u" the result is
    // "/home/u/.local/share/sheetlens".
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::string(dataHome) + "/sheetlens";
    }
    return HomeDirectory() + "/.local/share/sheetlens";
}

}  // namespace sheetlens
