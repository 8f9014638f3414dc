/*
 * Replaces a file in one step once its new content is complete, and clears away what interrupted
 * writes leave behind. Create opens an exclusive temp file beside the target, Write appends to it,
 * and Commit syncs, closes and renames it. An open descriptor marks a PartialFile that still owns
 * its temp file; Discard gives up both. The two cleanup functions scan a single directory,
 * recognise leftovers by the names such writes use, and go by the time of the last change to spare
 * files that may still be growing.
 */
#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// Keeps the temp name within NAME_MAX even when the target's own name is close to it.
constexpr std::size_t kMaxTempStem = 200;
// Only a name that is already taken uses up an attempt; any other failure of the open ends Create
// at once.
constexpr int kTempNameAttempts = 16;

// Takes the error number as a value, because calls made between the failure and the message may
// change errno.
Error ErrnoError(std::string_view what, const std::string& path, int errorNumber) {
    return Error{fmt::format("{} {}: {}", what, path, std::generic_category().message(errorNumber))};
}

// The rename would put a regular file in place of whatever is at `targetPath`: only a regular file may
// be replaced. A symbolic link is not followed either, so a link to /dev/full or to a file elsewhere
// stays as it is.
Status CheckReplaceable(const std::string& targetPath) {
    struct stat info {};
    if (::lstat(targetPath.c_str(), &info) != 0) {
        // A target that does not exist yet has nothing to lose, so it passes.
        return errno == ENOENT ? Status::Ok() : ErrnoError("cannot write", targetPath, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{fmt::format("cannot write {}: it is {}", targetPath, FileTypeName(info.st_mode))};
    }
    return Status::Ok();
}

}  // namespace

Result<PartialFile> PartialFile::Create(const std::string& targetPath) {
    fs::path target(targetPath);
    // A path that ends in a slash has no file name and stops here, before any directory is made.
    if (!target.has_filename()) {
        return Error{fmt::format("cannot write {}: no file name", targetPath)};
    }
    if (Status replaceable = CheckReplaceable(targetPath); !replaceable) {
        return Error{replaceable.error()};
    }
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        return Error{fmt::format("cannot write {}: {}", targetPath, ec.message())};
    }

    // O_EXCL makes the name ours alone, also against another download of the same target.
    std::random_device entropy;
    // The target "clip.mp4" gives ".clip.mp4.part" and then, for instance, "0012ab9f".
    // IsPartialFileName and both cleanups rely on this form, so the mark and the eight lower-case
    // digits must change together with them. The longest temp name is 1 + 200 + 5 + 8 = 214 bytes.
    const std::string stem = fmt::format(".{}.part", target.filename().string().substr(0, kMaxTempStem));
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string tempPath = (directory / fmt::format("{}{:08x}", stem, entropy())).string();
        // The mode is narrowed by the process's umask, and the rename carries it over to the
        // target.
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return PartialFile(targetPath, std::move(tempPath), fd);
        }
        if (errno != EEXIST) {
            return ErrnoError("cannot write", targetPath, errno);
        }
    }
    return ErrnoError("cannot write", targetPath, EEXIST);
}

PartialFile::PartialFile(std::string targetPath, std::string tempPath, int fd)
    : m_targetPath(std::move(targetPath)), m_tempPath(std::move(tempPath)), m_fd(fd) {}

// The source is left with -1, so its destructor neither closes the descriptor nor removes the temp
// file that now belongs here.
PartialFile::PartialFile(PartialFile&& other) noexcept
    : m_targetPath(std::move(other.m_targetPath)),
      m_tempPath(std::move(other.m_tempPath)),
      m_fd(std::exchange(other.m_fd, -1)) {}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
    // Assigning an object to itself must not reach Discard, which would delete the very file being
    // kept.
    if (this != &other) {
        Discard();
        m_targetPath = std::move(other.m_targetPath);
        m_tempPath = std::move(other.m_tempPath);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

PartialFile::~PartialFile() {
    Discard();
}

// Does nothing once the descriptor is gone, so it can follow a Commit, a move or an earlier
// Discard.
void PartialFile::Discard() {
    if (m_fd < 0) {
        return;
    }
    ::close(m_fd);
    ::unlink(m_tempPath.c_str());
    m_fd = -1;
}

Status PartialFile::Write(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0) {
        return Error{fmt::format("cannot write {}: already closed", m_targetPath)};
    }
    while (!bytes.empty()) {
        // One call may take only some of the bytes: if 6 of 10 are written, the loop goes on with
        // the last 4.
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            // The object stays open with a body cut short, and Commit does not know of this error:
            // after a failed Write the caller must let the object go instead of committing it.
            return ErrnoError("cannot write", m_targetPath, errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return Status::Ok();
}

Status PartialFile::Commit() {
    if (m_fd < 0) {
        return Error{fmt::format("cannot write {}: already closed", m_targetPath)};
    }
    // Something put there while the body was written is not replaced either.
    if (Status replaceable = CheckReplaceable(m_targetPath); !replaceable) {
        Discard();
        return replaceable;
    }
    // From here on Discard has no effect, so the failure path below removes the temp file itself.
    int fd = std::exchange(m_fd, -1);
    bool synced = ::fsync(fd) == 0;
    // Kept before close can overwrite errno. It means something only when the sync failed.
    int failure = errno;
    // A failed close counts only after a good sync, so that the first error is the one reported.
    if (::close(fd) != 0 && synced) {
        synced = false;
        failure = errno;
    }
    // After a failed sync or close the rename is not tried, and the target keeps its old content.
    if (!synced || ::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0) {
        failure = synced ? errno : failure;
        ::unlink(m_tempPath.c_str());
        return ErrnoError("cannot write", m_targetPath, failure);
    }

    // Makes the rename itself survive a power cut. Some file systems cannot sync a directory (EINVAL);
    // there the rename is as durable as it gets.
    fs::path directory = fs::path(m_targetPath).parent_path();
    int dirFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename is already done at this point: an error from here on means that the new file is
    // in place but may not survive a power cut.
    if (dirFd < 0) {
        return ErrnoError("cannot sync the directory of", m_targetPath, errno);
    }
    // errno is read only if the sync failed, since a success ends the test first.
    bool dirSynced = ::fsync(dirFd) == 0 || errno == EINVAL;
    int dirFailure = errno;
    ::close(dirFd);
    if (!dirSynced) {
        return ErrnoError("cannot sync the directory of", m_targetPath, dirFailure);
    }
    return Status::Ok();
}

bool IsPartialFileName(std::string_view name) {
    constexpr std::string_view kMark = ".part";
    constexpr std::size_t kSuffixDigits = 8;
    // The shortest match has 15 characters, a dot, one character of name, the mark and the digits,
    // as in ".a.part0012ab9f".
    if (name.size() < 1 + 1 + kMark.size() + kSuffixDigits || name.front() != '.') {
        return false;
    }
    const std::string_view digits = name.substr(name.size() - kSuffixDigits);
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && name.substr(name.size() - kSuffixDigits - kMark.size(), kMark.size()) == kMark;
}

LeftoverCleanup RemoveLeftoverTempFiles(const std::string& directory, std::chrono::seconds minAge,
                                        const std::function<void(std::string_view)>& onError) {
    LeftoverCleanup cleanup;
    std::error_code ec;
    fs::directory_iterator entries(directory, ec);
    if (ec) {
        return cleanup;  // no directory yet: nothing was left
    }
    const auto now = fs::file_time_type::clock::now();
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // At least one character of name must stand between the leading dot and the suffix:
        // ".a.unchecked" matches, ".unchecked" does not.
        const bool unchecked = name.size() > 1 + kUncheckedSuffix.size() && name.front() == '.' &&
                               std::string_view(name).ends_with(kUncheckedSuffix);
        if (!(IsPartialFileName(name) || unchecked) || !entry.is_regular_file(ec)) {
            continue;
        }
        const auto changed = entry.last_write_time(ec);
        // A file whose age cannot be read is treated like a young one and stays.
        if (ec || now - changed < minAge) {
            continue;
        }
        const std::uint64_t size = entry.file_size(ec);
        if (fs::remove(entry.path(), ec); ec) {
            if (onError) {
                onError(fmt::format("cannot remove the leftover temp file {}: {}", entry.path().string(),
                                    ec.message()));
            }
            continue;
        }
        ++cleanup.removed;
        cleanup.bytes += size;
    }
    return cleanup;
}

// Works in two passes. The scan only sorts files into temps and empty reserved names; removal
// waits until the whole directory is known, because entries come in no fixed order and a young
// temp file may turn up after the name it is filling. Unlike `onError`, `isReservedName` is called
// without a check and must be set.
LeftoverCleanup RemoveUnfinishedFiles(const std::string& directory,
                                      const std::function<bool(std::string_view)>& isReservedName,
                                      std::chrono::seconds minAge,
                                      const std::function<void(std::string_view)>& onError) {
    struct Candidate {
        fs::path path;
        std::uint64_t size = 0;
        bool old = false;
    };
    std::vector<Candidate> temps;
    std::vector<Candidate> reserved;
    std::set<std::string, std::less<>> beingFilled;  // reserved names with a young temp file beside
    std::error_code ec;
    fs::directory_iterator entries(directory, ec);
    if (ec) {
        return {};
    }
    const auto now = fs::file_time_type::clock::now();
    constexpr std::string_view kPart = ".part";
    for (const fs::directory_entry& entry : entries) {
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        const std::string_view view(name);
        // The reserved name this temp file belongs to; empty if it is not one. Both
        // "clip.mp4.part" and ".clip.mp4.part0012ab9f" give "clip.mp4". It points into `name`, so
        // it is good for this entry only.
        std::string_view owner;
        if (view.ends_with(kPart) && isReservedName(view.substr(0, view.size() - kPart.size()))) {
            owner = view.substr(0, view.size() - kPart.size());
        } else if (IsPartialFileName(view) &&
                   isReservedName(view.substr(1, view.size() - 1 - kPart.size() - 8))) {
            owner = view.substr(1, view.size() - 1 - kPart.size() - 8);
        }
        const bool reservedName = owner.empty() && isReservedName(view);
        if (owner.empty() && !reservedName) {
            continue;
        }
        const auto changed = entry.last_write_time(ec);
        const std::uint64_t size = entry.file_size(ec);
        if (ec) {
            continue;
        }
        const bool old = now - changed >= minAge;
        if (!owner.empty()) {
            temps.push_back({entry.path(), size, old});
            if (!old) {
                beingFilled.emplace(owner);
            }
        } else if (size == 0) {
            // A reserved name with content is not listed, which is what keeps finished files out
            // of the removal below.
            reserved.push_back({entry.path(), size, old});
        }
    }
    LeftoverCleanup cleanup;
    const auto remove = [&](const Candidate& candidate) {
        if (fs::remove(candidate.path, ec); ec) {
            if (onError) {
                onError(fmt::format("cannot remove the unfinished file {}: {}", candidate.path.string(),
                                    ec.message()));
            }
            return;
        }
        ++cleanup.removed;
        cleanup.bytes += candidate.size;
    };
    for (const Candidate& temp : temps) {
        if (temp.old) {
            remove(temp);
        }
    }
    for (const Candidate& name : reserved) {
        // With a `minAge` of 60 seconds, an empty "clip.mp4" from 90 seconds ago stays if
        // "clip.mp4.part" changed 5 seconds ago; if that temp file is 70 seconds old, both go.
        if (name.old && !beingFilled.contains(name.path.filename().string())) {
            remove(name);
        }
    }
    return cleanup;
}

}  // namespace sheetlens
