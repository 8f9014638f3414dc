/*
 * Exercises the file helpers on real directories under a TempDir: atomic writes, clean-up of
 * leftover temp files, bounded reads, file-name checks, LocalFileSystem and the default data
 * directory. The disk tests build a small tree, call a helper, then check its result and often
 * what is left on disk, since a failed write or a clean-up must not disturb other entries.
 * MakeSpecialFiles supplies the same FIFO, links, device and socket to the write and the read
 * tests. The clean-up tests depend on file times, which they set back by hand.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/partial_file.h"

#include "platform/files.h"
#include "platform/make_platform.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/storage_layout.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Binary mode and stream-buffer iterators keep whitespace and zero bytes as they are. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Directory iteration has no fixed order, so callers compare without regard to it. Subdirectories
// are listed by name but not entered.
std::vector<std::string> Listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(WriteFileAtomicallyTest, ReplacesTheTargetAndLeavesNothingElse) {
    testing::TempDir dir;
    // The first text is the longer one: writing over it in place without truncating would leave
    // "new, longer content".
    ASSERT_TRUE(WriteFileAtomically(dir / "markers.csv", std::string_view("old, longer content")));
    ASSERT_TRUE(WriteFileAtomically(dir / "markers.csv", std::string_view("new")));

    EXPECT_EQ(ReadFile(dir / "markers.csv"), "new");
    EXPECT_THAT(Listing(dir.path()), UnorderedElementsAreArray({"markers.csv"}));
}

TEST(WriteFileAtomicallyTest, CreatesMissingParentDirectories) {
    testing::TempDir dir;
    // Zero bytes at the start and the end catch any handling as a C string, which is also why the
    // expected string below is given its length of 4.
    const std::vector<std::uint8_t> bytes = {0, 1, 0xFF, 0};
    ASSERT_TRUE(WriteFileAtomically(dir / "a/b/c.bin", bytes));

    EXPECT_EQ(ReadFile(dir / "a/b/c.bin"), std::string("\0\1\xFF\0", 4));
}

TEST(LeftoverTempFilesTest, RemovesOnlyOldTempFilesOfInterruptedWrites) {
    testing::TempDir dir;
    // Five minutes is well past the 60 seconds passed to the clean-up, so these files count as
    // old.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    // The removed names share one shape: a dot, a target name, .part and eight lower-case hex
    // digits. The old names that are kept miss part of it, through a trailing extension,
    // upper-case digits, no leading dot, an empty target name or no suffix at all.
    const struct {
        const char* name;
        bool old;
        bool removed;
    } files[] = {
        {".markers.csv.part0123abcd", true, true},
        {".astronaut.jpg.partffffffff", true, true},
        {".astronaut.jpg.partffffffff.jpg", true, false},  // not one of ours
        {".x.part0123ABCD", true, false},
        {"markers.csv.part0123abcd", true, false},
        {".part0123abcd", true, false},
        {"markers.csv", true, false},
        {".video.mp4.part01234567", false, false},  // another instance may be writing it
    };
    for (const auto& f : files) {
        // The temporary stream closes at the end of this statement, so its write cannot disturb
        // the time set next.
        std::ofstream(dir / f.name) << "0123456789";
        if (f.old) {
            std::filesystem::last_write_time(dir / f.name, old);
        }
    }
    // A directory whose name and age both match must stay, because the clean-up is for files.
    std::filesystem::create_directory(dir / ".d.part0123abcd");
    std::filesystem::last_write_time(dir / ".d.part0123abcd", old);

    const LeftoverCleanup cleanup = RemoveLeftoverTempFiles(dir.str(), std::chrono::seconds(60));
    EXPECT_EQ(cleanup.removed, 2);
    EXPECT_EQ(cleanup.bytes, 20U);
    for (const auto& f : files) {
        EXPECT_EQ(std::filesystem::exists(dir / f.name), !f.removed) << f.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".d.part0123abcd"));
    // A missing directory counts as nothing to remove.
    EXPECT_EQ(RemoveLeftoverTempFiles(dir / "missing", std::chrono::seconds(0)).removed, 0);
}

TEST(LeftoverTempFilesTest, RemovesUnfinishedReservedNamesAndTheirTempFiles) {
    testing::TempDir dir;
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    // A reserved recording name is an empty placeholder, with a .part file beside it while the
    // recording runs. An old empty placeholder is removed unless its .part file is recent, as at
    // 12-00-00; one with content, as at 13-00-00, is a finished recording and stays.
    const struct {
        const char* name;
        const char* content;
        bool old;
        bool removed;
    } files[] = {
        {"Recording_2027-01-01_10-00-00.mp4", "", true, true},  // killed mid-recording
        {"Recording_2027-01-01_10-00-00.mp4.part", "mdat", true, true},
        {"Recording_2027-01-01_11-00-00.mp4", "", true, true},   // killed before its temp file
        {"Recording_2027-01-01_12-00-00.mp4", "", true, false},  // being recorded by another instance
        {"Recording_2027-01-01_12-00-00.mp4.part", "mdat", false, false},
        {"Recording_2027-01-01_13-00-00.mp4", "done", true, false},  // a finished recording
        {".Recording_2027-01-01_14-00-00.mp4.part0123abcd", "x", true, true},
        {"Recording_2027-01-01_15-00-00.mp4", "", false, false},  // just taken
        {"Holiday.mp4", "", true, false},                         // not a reserved name
        {"Holiday.mp4.part", "x", true, false},
    };
    for (const auto& f : files) {
        std::ofstream(dir / f.name) << f.content;
        if (f.old) {
            std::filesystem::last_write_time(dir / f.name, old);
        }
    }
    const LeftoverCleanup cleanup =
        RemoveUnfinishedFiles(dir.str(), IsRecordingFileName, std::chrono::seconds(60));
    EXPECT_EQ(cleanup.removed, 4);
    // The four removed files hold 0, 4, 0 and 1 bytes: the placeholders of 10-00-00 and 11-00-00
    // are empty, the .part file holds mdat and the dotted temp file holds x.
    EXPECT_EQ(cleanup.bytes, 5U);
    for (const auto& f : files) {
        EXPECT_EQ(std::filesystem::exists(dir / f.name), !f.removed) << f.name;
    }
    EXPECT_EQ(RemoveUnfinishedFiles(dir / "missing", IsRecordingFileName, std::chrono::seconds(0)).removed,
              0);
}

TEST(LeftoverTempFilesTest, KnowsTheNamesItsWritersReserve) {
    EXPECT_TRUE(IsRecordingFileName("Recording_2027-01-01_10-00-00.mp4"));
    EXPECT_TRUE(IsRecordingFileName("Recording_2027-01-01_10-00-00_2.mp4"));
    EXPECT_FALSE(IsRecordingFileName("Recording_.mp4"));
    EXPECT_FALSE(IsRecordingFileName("Recording_x.mp4"));
    EXPECT_FALSE(IsRecordingFileName("Recording_2027.mp4.part"));
    // The name is generated here rather than written out, so the check and the generator have to
    // agree.
    const std::string package = AssetPackageCacheName("https://example.com/rocket.zip", 1);
    EXPECT_TRUE(IsAssetPackageCacheName(package));
    EXPECT_FALSE(IsAssetPackageCacheName(package + ".part"));
    EXPECT_FALSE(IsAssetPackageCacheName("rocket.zip"));
    EXPECT_FALSE(IsAssetPackageCacheName("0123456789abcdef-.zip"));
}

TEST(WriteFileAtomicallyTest, LongTargetNamesStillGetATempFile) {
    testing::TempDir dir;
    // 255 bytes is the usual longest file name on Linux. A temp name made by adding a dot, .part
    // and eight digits would reach 269 and could not be created, so a long target needs a shorter
    // temp name.
    const std::string name(255, 'n');
    ASSERT_TRUE(WriteFileAtomically(dir / name, std::string_view("x")));

    EXPECT_THAT(Listing(dir.path()), UnorderedElementsAreArray({name}));
}

// Tests run as root, so permissions stop nothing: the failures come from the shape of the tree.
TEST(WriteFileAtomicallyTest, FailsCleanlyNamingThePath) {
    testing::TempDir dir;
    ASSERT_TRUE(WriteFileAtomically(dir / "blocker", std::string_view("a file")));
    fs::create_directory(dir / "folder");
    // Makes the folder non-empty, and shows afterwards that a failed write left its content alone.
    fs::create_directory(dir / "folder/inside");

    struct Case {
        std::string path;
    };
    const Case cases[] = {
        {dir / "blocker/x.txt"},         // parent is a regular file
        {dir / "blocker/deeper/x.txt"},  // an ancestor is a regular file
        {dir / "folder"},                // the target is a non-empty directory: the rename fails
        {dir / "folder/"},               // no file name at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Status written = WriteFileAtomically(c.path, std::string_view("data"));
        ASSERT_FALSE(written);
        EXPECT_THAT(written.error(), HasSubstr(c.path));
    }
    EXPECT_EQ(ReadFile(dir / "blocker"), "a file");
    // No temp file may remain, even where the failure came as late as the rename.
    EXPECT_THAT(Listing(dir.path()), UnorderedElementsAreArray({"blocker", "folder"}));
    EXPECT_THAT(Listing(dir / "folder"), UnorderedElementsAreArray({"inside"}));
}

// What lies at a path that is not a regular file, made in `dir` under `name`; the test process holds
// the socket's descriptor for as long as the test runs.
struct SpecialFile {
    std::string name;
    std::string path;
    // The words the error must use for it, just before ", not a regular file".
    std::string kind;
};

// The calls below pick entries by index, so a reordered list needs those numbers changed with it;
// the device at index 2 already exists and is not made here. The caller owns socketFd and closes
// it.
std::vector<SpecialFile> MakeSpecialFiles(const testing::TempDir& dir, int& socketFd) {
    std::vector<SpecialFile> files = {
        {"fifo", dir / "fifo", "a FIFO"},
        {"directory", dir / "directory", "a directory"},
        {"device", "/dev/null", "a device"},
        {"link to a device", dir / "link-to-null", "a symbolic link"},
        {"link to a file", dir / "link-to-file", "a symbolic link"},
        {"socket", dir / "socket", "a socket"},
    };
    EXPECT_EQ(::mkfifo(files[0].path.c_str(), 0600), 0);
    fs::create_directory(files[1].path);
    fs::create_symlink("/dev/null", files[3].path);
    EXPECT_TRUE(WriteFileAtomically(dir / "file", std::string_view("kept")));
    fs::create_symlink(dir / "file", files[4].path);
    socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminating zero. The zeroed address and the last byte left out of the copy
    // supply it; a path too long for the field would be cut and the socket bound elsewhere.
    files[5].path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return files;
}

TEST(WriteFileAtomicallyTest, ReplacesOnlyRegularFiles) {
    testing::TempDir dir;
    int socketFd = -1;
    for (const SpecialFile& special : MakeSpecialFiles(dir, socketFd)) {
        SCOPED_TRACE(special.name);
        // lstat looks at a link itself, where stat would report what it points to.
        struct stat before {};
        ASSERT_EQ(::lstat(special.path.c_str(), &before), 0);

        Status written = WriteFileAtomically(special.path, std::string_view("data"));
        ASSERT_FALSE(written);
        EXPECT_THAT(written.error(), HasSubstr(special.path));
        EXPECT_THAT(written.error(), HasSubstr(special.kind + ", not a regular file"));

        struct stat after {};
        ASSERT_EQ(::lstat(special.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // An atomic replacement would put a new inode at the path, so an equal number shows that
        // the entry itself survived.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    ::close(socketFd);
    // A write to the link must not have reached the file behind it.
    EXPECT_EQ(ReadFile(dir / "file"), "kept");
    EXPECT_THAT(Listing(dir.path()), UnorderedElementsAreArray({"fifo", "directory", "link-to-null",
                                                                "link-to-file", "file", "socket"}));
}

// Opening a FIFO for reading normally blocks until a writer comes, so a helper that opened it
// plainly would hang here instead of failing.
TEST(ReadRegularFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    testing::TempDir dir;
    int socketFd = -1;
    std::vector<SpecialFile> specials = MakeSpecialFiles(dir, socketFd);
    // /dev/zero has no end, so reading until the end of the file would not finish.
    specials.push_back({"endless device", "/dev/zero", "a device"});
    for (const SpecialFile& special : specials) {
        if (special.name == "link to a file") {
            continue;  // reading follows links: a link to a regular file is read
        }
        SCOPED_TRACE(special.name);
        Result<Bytes> read = ReadRegularFile(special.path, 1024);
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error(), HasSubstr("cannot read " + special.path));
        // Reading follows a link, so it names what the link leads to.
        const std::string kind = special.kind == "a symbolic link" ? "a device" : special.kind;
        EXPECT_THAT(read.error(), HasSubstr(kind + ", not a regular file"));
    }
    ::close(socketFd);

    Result<std::string> linked = ReadRegularTextFile(dir / "link-to-file", 1024);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(*linked, "kept");
}

TEST(ReadRegularFileTest, HoldsFilesToTheLimit) {
    testing::TempDir dir;
    ASSERT_TRUE(WriteFileAtomically(dir / "ten", std::string_view("0123456789")));

    // The limit is inclusive: ten bytes pass at 10 and are refused at 9.
    EXPECT_EQ(ReadRegularTextFile(dir / "ten", 10).value(), "0123456789");
    EXPECT_EQ(ReadRegularFile(dir / "ten", 10).value().size(), 10U);
    Result<std::string> over = ReadRegularTextFile(dir / "ten", 9);
    ASSERT_FALSE(over);
    EXPECT_THAT(over.error(), HasSubstr("over the limit of 9"));
    EXPECT_FALSE(ReadRegularFile(dir / "missing", 10));
}

TEST(IsSafeFileNameTest, RefusesNamesThatAreNotOneFileInTheDirectory) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Both slashes are refused, whatever the platform's own separator. The name with a zero byte
    // needs its length of 3, or the string would stop at "a", which is an acceptable name.
    const Case cases[] = {
        {"photo.png", true},
        {"photo.JPG?size=2", true},
        {"...", true},
        {".hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeFileName(c.name), c.safe) << '"' << c.name << '"';
    }
}

TEST(LocalFileSystemTest, ReadsWritesAndDeletesWholeFiles) {
    testing::TempDir dir;
    LocalFileSystem files(dir / "persistent", dir / "project");
    const std::string path = dir / "cache/clip.mp4";
    const std::vector<std::uint8_t> bytes = {'\0', 'a', 0x80, '\n'};

    EXPECT_FALSE(files.Exists(path));
    ASSERT_TRUE(files.WriteBytes(path, bytes));
    EXPECT_TRUE(files.Exists(path));
    EXPECT_EQ(files.ReadBytes(path).value(), bytes);
    ASSERT_TRUE(files.WriteText(path, "text"));
    EXPECT_EQ(files.ReadText(path).value(), "text");

    ASSERT_TRUE(files.Delete(path));
    EXPECT_FALSE(files.Exists(path));
    EXPECT_TRUE(files.Delete(path)) << "deleting a missing file succeeds";
}

TEST(LocalFileSystemTest, ReportsWhatCannotBeDone) {
    testing::TempDir dir;
    LocalFileSystem files(dir.str(), dir / "project");
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "folder/inside");

    EXPECT_FALSE(files.Exists(dir / "folder")) << "a directory is not a file";
    Result<std::string> missing = files.ReadText(dir / "missing.csv");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr(dir / "missing.csv"));
    EXPECT_FALSE(files.ReadBytes(dir / "folder"));
    // The folder is not empty, so a recursive delete would show up as the loss of inside.
    EXPECT_FALSE(files.Delete(dir / "folder"));
    EXPECT_TRUE(fs::exists(dir / "folder/inside"));
}

TEST(LocalFileSystemTest, CreatesThePersistentDirectoryOnFirstUse) {
    testing::TempDir dir;
    LocalFileSystem files(dir / "data/sheetlens", dir / "project");
    // Constructing the object creates nothing; the first call of PersistentDataPath does.
    EXPECT_FALSE(fs::exists(dir / "data"));

    EXPECT_EQ(files.PersistentDataPath(), dir / "data/sheetlens");
    EXPECT_TRUE(fs::is_directory(dir / "data/sheetlens"));
    EXPECT_EQ(files.ProjectDataPath(), dir / "project");
}

using testing::ScopedEnv;

// As the XDG base directory rules ask, an empty or relative XDG_DATA_HOME counts as unset, and the
// path falls back to .local/share under HOME.
TEST(DefaultDataDirectoryTest, FollowsTheXdgDataHome) {
    struct Case {
        std::optional<std::string> dataHome;
        std::string expected;
    };
    const Case cases[] = {
        {"/xdg/data", "/xdg/data/sheetlens"},
        {std::nullopt, "/home/ann/.local/share/sheetlens"},
        {"", "/home/ann/.local/share/sheetlens"},
        {"relative/data", "/home/ann/.local/share/sheetlens"},
    };
    ScopedEnv home("HOME", "/home/ann");
    for (const Case& c : cases) {
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(DefaultDataDirectory(), c.expected) << c.dataHome.value_or("(unset)");
    }
}

}  // namespace
}  // namespace sheetlens
