/*
 * Reads whole regular files into memory under a size cap, and replaces files through PartialFile.
 * Both read functions run one template, which checks the path, opens it, checks the open
 * descriptor again and then reads to the end; its failures come back as an Error naming the path.
 * The text write passes its bytes to the byte write, where Commit runs only after Write has
 * succeeded.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/partial_file.h"

namespace sheetlens {
namespace {

Error ReadError(const std::string& path, std::string_view why) {
    return Error{fmt::format("cannot read {}: {}", path, why)};
}

template <class Container>
Result<Container> ReadRegular(const std::string& path, std::uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for ever; the stat before the
    // open keeps device nodes from being opened at all.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return ReadError(path, std::generic_category().message(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return ReadError(path, FileTypeName(info.st_mode));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ReadError(path, std::generic_category().message(errno));
    }
    // Every failure after the open goes through here so that the descriptor is closed. Callers
    // build the message from errno before the call, so close cannot change which error is
    // reported.
    const auto fail = [fd, &path](std::string_view why) {
        ::close(fd);
        return ReadError(path, why);
    };
    // The path may name another file by the time it is opened, so type and size are taken again
    // from the descriptor that will be read.
    if (::fstat(fd, &info) != 0) {
        return fail(std::generic_category().message(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(FileTypeName(info.st_mode));
    }
    const auto tooLong = [maxBytes](std::uint64_t size) {
        return fmt::format("{} bytes or more, over the limit of {}", size, maxBytes);
    };
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return fail(tooLong(static_cast<std::uint64_t>(info.st_size)));
    }
    Container content;
    // The size was checked against maxBytes above, so this reservation stays within the cap. It is
    // only a hint: the loop reads until read returns 0, whatever length fstat gave.
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            // A signal interrupted the read before any bytes arrived; nothing is lost by asking
            // again.
            if (errno == EINTR) {
                continue;
            }
            return fail(std::generic_category().message(errno));
        }
        // A file that grows while it is read is held to the same limit.
        if (content.size() + static_cast<std::size_t>(count) > maxBytes) {
            // With a limit of 100, 90 bytes held and 20 just read, this reports 110 and drops the
            // content.
            return fail(tooLong(content.size() + static_cast<std::size_t>(count)));
        }
        content.insert(content.end(), buffer, buffer + count);
    }
    ::close(fd);
    return content;
}

}  // namespace

std::string_view FileTypeName(unsigned mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a directory, not a regular file";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a regular file";
    }
    // stat and fstat follow links, so ReadRegular does not get here; a mode from lstat can.
    if (S_ISLNK(mode)) {
        return "a symbolic link, not a regular file";
    }
    return "not a regular file";
}

Result<Bytes> ReadRegularFile(const std::string& path, std::uint64_t maxBytes) {
    return ReadRegular<Bytes>(path, maxBytes);
}

Result<std::string> ReadRegularTextFile(const std::string& path, std::uint64_t maxBytes) {
    return ReadRegular<std::string>(path, maxBytes);
}

Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    Result<PartialFile> file = PartialFile::Create(path);
    if (!file) {
        return Error{file.error()};
    }
    if (Status written = file->Write(bytes); !written) {
        return written;
    }
    return file->Commit();
}

Status WriteFileAtomically(const std::string& path, std::string_view text) {
    return WriteFileAtomically(path,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace sheetlens
