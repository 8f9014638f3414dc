/*
 * Copies a picture or video into an album folder under the first free number, and finds the user's
 * pictures directory. A save checks its arguments, creates the folder, clears leftovers of earlier
 * copies, reserves a name with an empty file, and then fills a partial file that replaces the
 * reservation on commit. That order matters: the reservation fixes the number before the slow
 * copying starts, and a failed copy removes it again. The directory lookup goes from the
 * environment to the user's dirs file to a default, and accepts only absolute paths from the first
 * two.
 */
#include "platform/desktop/gallery/folder_gallery_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/partial_file.h"
#include "platform/storage_layout.h"

namespace sheetlens {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDirectory() {
    std::string home = Env("HOME");
    return home.empty() ? std::string("/tmp") : home;
}

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: a shell-style line
// "XDG_PICTURES_DIR=\"$HOME/...\"", of which only a leading $HOME is expanded, as the format allows nothing
// else.
std::string PicturesFromDirsFile(const std::string& path) {
    // A missing file simply yields no lines, and so an empty result.
    std::ifstream in(path);
    std::string line;
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=";
    while (std::getline(in, line)) {
        if (!line.starts_with(kKey)) {
            continue;
        }
        std::string value = line.substr(kKey.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With HOME "/home/u", "$HOME/Images" becomes "/home/u/Images"; 5 is the length of
        // "$HOME".
        if (value.starts_with("$HOME")) {
            value = HomeDirectory() + value.substr(5);
        }
        // A relative value is passed over and the search goes on, so the first absolute one wins.
        if (value.starts_with("/")) {
            return value;
        }
    }
    return {};
}

std::string Formatted(std::string_view format, int number) {
    std::string name(format);
    if (const auto placeholder = name.find("{0}"); placeholder != std::string::npos) {
        name.replace(placeholder, 3, std::to_string(number));
    }
    return name;
}

// A recent empty file may be the name another save has just reserved, so the cleanup is given this
// minimum age.
constexpr std::chrono::seconds kUnfinishedCopyAge{60};

// Whether `name` is `format` with its "{0}" replaced by a number from 1 up.
bool IsNameOfFormat(std::string_view name, std::string_view format) {
    const auto placeholder = format.find("{0}");
    if (placeholder == std::string_view::npos) {
        return false;
    }
    const std::string_view before = format.substr(0, placeholder);
    const std::string_view after = format.substr(placeholder + 3);
    // The name must be longer than both fixed parts together. This keeps them from overlapping and
    // leaves at least one character for front() below. For "Score {0}.png" the parts take 6 + 4
    // characters, so "Score 12.png" with 12 leaves "12".
    if (name.size() <= before.size() + after.size() || !name.starts_with(before) || !name.ends_with(after)) {
        return false;
    }
    const std::string_view number = name.substr(before.size(), name.size() - before.size() - after.size());
    // A leading zero is refused because Formatted never writes one: "Score 012.png" is someone
    // else's file and must not be taken for a leftover.
    return number.front() != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies in chunks of 65536 bytes, so memory use does not grow with the file. An empty source
// copies as an empty file.
Status CopyInto(PartialFile& target, const std::string& sourcePath) {
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) {
        return Error{"cannot read " + sourcePath};
    }
    std::array<char, 1 << 16> chunk{};
    while (in) {
        in.read(chunk.data(), chunk.size());
        // The last read usually comes up short and sets the fail state, yet its bytes still count.
        // A file of 150000 bytes arrives as 65536, 65536 and 18928.
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0) {
            break;
        }
        if (Status written =
                target.Write(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), count));
            !written) {
            return written;
        }
    }
    // Reaching the end also sets the fail state, so only bad() tells a real read error apart.
    if (in.bad()) {
        return Error{"cannot read " + sourcePath};
    }
    return Status::Ok();
}

}  // namespace

std::string UserPicturesDirectory() {
    if (std::string fromEnvironment = Env("XDG_PICTURES_DIR"); fromEnvironment.starts_with("/")) {
        return fromEnvironment;
    }
    std::string config = Env("XDG_CONFIG_HOME");
    if (!config.starts_with("/")) {
        config = HomeDirectory() + "/.config";
    }
    if (std::string fromFile = PicturesFromDirsFile(config + "/user-dirs.dirs"); !fromFile.empty()) {
        return fromFile;
    }
    return HomeDirectory() + "/Pictures";
}

Result<GalleryPermission> FolderGallerySaver::Save(std::string_view sourcePath, std::string_view album,
                                                   std::string_view nameFormat) {
    const std::string source(sourcePath);
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) {
        return Error{"no such file: " + source};
    }
    if (!IsSafeFileName(album)) {
        return Error{"not an album name: \"" + std::string(album) + "\""};
    }
    // Without a placeholder, the loop below would try the same taken name forever. Number 1 can
    // stand for all others in the check, as only the digits differ.
    if (nameFormat.find("{0}") == std::string_view::npos || !IsSafeFileName(Formatted(nameFormat, 1))) {
        return Error{"not a gallery name format: \"" + std::string(nameFormat) + "\""};
    }
    const std::filesystem::path folder = std::filesystem::path(m_picturesDirectory) / std::string(album);
    std::filesystem::create_directories(folder, error);
    if (error) {
        return Error{"cannot create the album " + folder.string() + ": " + error.message()};
    }
    // A copy cut short by a crash leaves its empty reserved name, which would push every later copy one
    // number up, and its temp file: only names of this format, and only when a minute old.
    RemoveUnfinishedFiles(
        folder.string(), [nameFormat](std::string_view name) { return IsNameOfFormat(name, nameFormat); },
        kUnfinishedCopyAge);
    // The name is taken by creating it exclusively; the copy then replaces that empty file in one rename.
    std::string target;
    // With numbers 1 and 2 taken this settles on 3; a gap left by a deleted file is filled first.
    // Any error other than a taken name ends the search.
    for (int number = 1;; ++number) {
        target = (folder / Formatted(nameFormat, number)).string();
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            break;
        }
        if (errno != EEXIST) {
            return Error{"cannot create " + target + ": " + std::strerror(errno)};
        }
    }
    Result<PartialFile> copy = PartialFile::Create(target);
    Status copied = copy ? CopyInto(*copy, source) : Status{Error{copy.error()}};
    if (copied) {
        copied = copy->Commit();
    }
    if (!copied) {
        // The reserved empty file goes too, so the number is free again and no empty picture stays
        // in the album.
        std::filesystem::remove(target, error);
        return Error{"cannot copy " + source + " into " + target + ": " + copied.error()};
    }
    return GalleryPermission::Granted;
}

}  // namespace sheetlens
