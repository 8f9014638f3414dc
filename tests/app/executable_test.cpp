// The `sheetlens` executable as a process: it answers every command line as the command table does
// in-process (help and usage from the texts built into it, catalog and lint's entry in the executable,
// the other commands through the commands module), and it starts without the viewer's libraries.

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.h"
#include "support/command_run.h"
#include "support/temp_dir.h"

// Starts the built program as a child process and checks its exit code and both output streams.
// AsProcess does the spawning, and the tests compare what it returns with the same command line
// run in-process, with a second spawn that names a file instead of "-", or with fixed text. The
// output files have fixed names in the test's temporary directory, so runs sharing a directory
// must follow one another. A separate path leaves the program unstarted: NeededLibraries parses
// its ELF headers, and the last test checks the library names found there.
extern char** environ;

namespace sheetlens {
namespace {

using testing::CommandRun;

// Inside this namespace `testing` means sheetlens::testing, the project's helpers, which is why
// GoogleTest's own names are written with a leading `::` in this file.
CommandRun InProcess(const std::vector<std::string>& args) {
    return testing::RunInProcess(args);
}

// The executable run with `args`, its two output streams kept in files of `dir`, its standard input
// read from `input`.
CommandRun AsProcess(const std::vector<std::string>& args, const testing::TempDir& dir,
                     const std::string& input = "/dev/null") {
    // Files rather than pipes: the child can write any amount without the parent having to drain
    // it before waiting.
    const std::string outPath = dir / "process.out";
    const std::string errPath = dir / "process.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child before the program starts, and each opens a file directly on
    // descriptor 0, 1 or 2. O_TRUNC drops the text of an earlier run in the same directory.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The first element serves twice, as the path to start and as the child's argv[0].
    std::vector<std::string> line = {SHEETLENS_EXECUTABLE};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // By reference, because argv gets pointers into the strings' own buffers. A copy in the loop
    // would leave them dangling, and `line` must neither grow nor go away before the spawn.
    for (std::string& arg : line) {
        argv.push_back(arg.data());
    }
    // The argument array has no length; the null pointer is what ends it.
    argv.push_back(nullptr);
    CommandRun run;
    pid_t pid = 0;
    // posix_spawn takes the path as given, with no PATH search, and returns an error number
    // instead of setting errno, so 0 means the child was started.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is set only after a successful spawn, and WEXITSTATUS has a meaning
    // only after a normal exit. When the spawn fails or a signal ends the child, run.code keeps
    // the value CommandRun starts with.
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.code = WEXITSTATUS(status);
    }
    // Read after waitpid, when the child has ended and written all it is going to write.
    run.out = testing::ReadFileText(outPath);
    run.err = testing::ReadFileText(errPath);
    return run;
}

// The DT_NEEDED entries of a 64-bit ELF file: the shared libraries the loader maps before main.
std::vector<std::string> NeededLibraries(const std::string& path) {
    const std::string file = testing::ReadFileText(path);
    std::vector<std::string> needed;
    // Anything too short for the header or without the ELF magic gives an empty list. The calling
    // test asserts that libc is listed, so an empty list fails there and does not pass as "no
    // heavy library found".
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return needed;
    }
    Elf64_Ehdr header;
    // Copied out instead of cast in place, since a character buffer promises no alignment for the
    // ELF structures. The section table and the dynamic entries are read the same way.
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > file.size()) {
        return needed;
    }
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // For a dynamic section sh_link is the index of the string table that holds its names, so
        // it has to lie inside the section table before it is used as one.
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        // Walks the section entry by entry as long as a whole entry fits. Entries with other tags,
        // the closing DT_NULL among them, are passed over by the tag test below.
        for (std::size_t at = section.sh_offset;
             at + sizeof(Elf64_Dyn) <= section.sh_offset + section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + at, sizeof entry);
            // d_val is an offset into the string table, so the name starts at the table's file
            // offset plus d_val. It is read up to its zero byte.
            if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < file.size()) {
                needed.emplace_back(file.data() + strings.sh_offset + entry.d_un.d_val);
            }
        }
    }
    return needed;
}

// The in-process run supplies the expected code and texts, so a new command line needs only its
// arguments in the list. What the texts should say is not checked here, only that both ways agree.
TEST(Executable, AnswersEveryCommandLineAsTheCommandTableDoes) {
    testing::TempDir dir;
    const std::string samples = std::getenv("SHEETLENS_SAMPLES") ? std::getenv("SHEETLENS_SAMPLES") : "";
    ASSERT_FALSE(samples.empty()) << "SHEETLENS_SAMPLES names the sample catalog";
    // The stream is a temporary: it is closed, and the file written out, at the end of the
    // statement, before a command reads it.
    std::ofstream(dir / "rejected.csv") << "\n\n";
    std::ofstream(dir / "settings.json") << R"({"app": {"dataDirectory": ")" << dir / "data"
                                         << R"("}})";
    // The first entry is the empty command line. None of them uses "-": the child's standard input
    // is /dev/null, while the in-process run has that of the test program.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--help"},
        {"help", "view"},
        {"catalog", "--help"},
        {"run", "-h"},
        {"paint"},
        {"catalog", "markers", samples + "/markers.csv"},
        {"catalog", "categories", "file://" + samples + "/categories.csv", "--locale", "de-DE"},
        {"catalog", "markers", dir / "rejected.csv"},
        {"catalog", "markers", dir / "missing.csv"},
        {"catalog", "markers"},
        {"lint", "--markers", samples + "/markers.csv", "--categories", samples + "/categories.csv",
         "--offline"},
        {"lint", "--jobs=65"},
        {"view", "extra"},
        {"run", "--headless"},
        {"demo", "--samples"},
        {"target", "rate", samples + "/content/markers/moon.png"},
        {"target"},
        {"reset", "--settings", dir / "settings.json"},
        {"reset", "--settings", dir / "missing.json"},
        {"track", "--camera", "0"},
    };
    for (const std::vector<std::string>& args : lines) {
        const CommandRun expected = InProcess(args);
        const CommandRun run = AsProcess(args, dir);
        // The child's error text goes into the message, as it usually says why the code differs.
        EXPECT_EQ(run.code, expected.code) << ::testing::PrintToString(args) << run.err;
        EXPECT_EQ(run.out, expected.out) << ::testing::PrintToString(args);
        EXPECT_EQ(run.err, expected.err) << ::testing::PrintToString(args);
    }
}

TEST(Executable, SaysItsVersion) {
    testing::TempDir dir;
    const CommandRun run = AsProcess({"--version"}, dir);
    EXPECT_EQ(run.code, 0);
    // The literals around SHEETLENS_VERSION are joined at compile time, so the macro has to expand
    // to a quoted string.
    EXPECT_EQ(run.out, "sheetlens " SHEETLENS_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

// "-" where a command reads a table, a script or a settings file reads standard input, as the file
// would be read.
TEST(Executable, ReadsStandardInputWhereItReadsATextFile) {
    testing::TempDir dir;
    const std::string samples = std::getenv("SHEETLENS_SAMPLES") ? std::getenv("SHEETLENS_SAMPLES") : "";
    ASSERT_FALSE(samples.empty()) << "SHEETLENS_SAMPLES names the sample catalog";
    const std::string markers = samples + "/markers.csv";
    const std::string categories = samples + "/categories.csv";
    const std::string settings = dir / "settings.json";
    std::ofstream(settings) << R"({"app": {"network": "off", "dataDirectory": ")" << dir / "data"
                            << R"("}})";
    const std::string script = dir / "s.script";
    std::ofstream(script) << "frames 2\nexpect-scene Loading\n";
    // One command line in two spellings: withFile names the file, withInput has "-" in its place,
    // and `input` is that same file, fed to the second run.
    struct Case {
        std::vector<std::string> withFile;
        std::vector<std::string> withInput;
        std::string input;
    };
    // Each case turns exactly one file argument into "-". The lint cases cover both ways to give
    // an option its value, "--markers=-" and "--categories" followed by "-".
    const Case cases[] = {
        {{"catalog", "categories", categories}, {"catalog", "categories", "-"}, categories},
        {{"lint", "--markers", markers, "--categories", categories, "--offline"},
         {"lint", "--markers=-", "--categories", categories, "--offline"},
         markers},
        {{"lint", "--markers", markers, "--categories", categories, "--offline"},
         {"lint", "--markers", markers, "--categories", "-", "--offline"},
         categories},
        {{"run", "--headless", "--settings", settings, "--script", script},
         {"run", "--headless", "--settings", settings, "--script", "-"},
         script},
        {{"run", "--headless", "--settings", settings, "--script", script},
         {"run", "--headless", "--settings", "-", "--script", script},
         settings},
        {{"reset", "--settings", settings}, {"reset", "--settings", "-"}, settings},
    };
    for (const Case& c : cases) {
        const CommandRun expected = AsProcess(c.withFile, dir);
        // The run with the file has to succeed, or two equal failures would count as agreement.
        ASSERT_EQ(expected.code, 0) << ::testing::PrintToString(c.withFile) << expected.err;
        const CommandRun run = AsProcess(c.withInput, dir, c.input);
        EXPECT_EQ(run.code, 0) << ::testing::PrintToString(c.withInput) << run.err;
        EXPECT_EQ(run.out, expected.out) << ::testing::PrintToString(c.withInput);
        EXPECT_EQ(run.err, expected.err) << ::testing::PrintToString(c.withInput);
    }

    // Standard input can be read through once, so a second "-" is a usage error. Only the start of
    // the text is compared, since the usage goes on after it.
    const CommandRun twice = AsProcess({"lint", "--markers", "-", "--categories", "-"}, dir, markers);
    EXPECT_EQ(twice.code, 64);
    EXPECT_THAT(twice.err, ::testing::StartsWith("sheetlens lint: --categories: only one argument can read "
                                                 "standard input ('-')\n\nusage: sheetlens lint"));

    // A table as large as a table may be, and one byte more.
    const std::string large = dir / "large.csv";
    // 16 * 1024 * 1024 is 16,777,216 newlines, exactly the limit. The check rules out the size
    // message and nothing else, as such a table may be refused for its content.
    std::ofstream(large) << std::string(16 * 1024 * 1024, '\n');
    EXPECT_EQ(AsProcess({"catalog", "markers", "-"}, dir, large).err.find("more than 16 MiB"),
              std::string::npos);
    // Appending makes it 16,777,217 bytes, the smallest size that must be refused.
    std::ofstream(large, std::ios::app) << '\n';
    const CommandRun tooLarge = AsProcess({"catalog", "markers", "-"}, dir, large);
    EXPECT_EQ(tooLarge.code, 1);
    EXPECT_EQ(tooLarge.err, "sheetlens catalog: standard input holds more than 16 MiB\n");
    EXPECT_EQ(tooLarge.out, "");
}

TEST(Executable, StartsWithoutTheViewersLibraries) {
    // These are the executable's own entries; libraries that its libraries need in turn are not
    // followed.
    const std::vector<std::string> needed = NeededLibraries(SHEETLENS_EXECUTABLE);
    ASSERT_THAT(needed, ::testing::Contains(::testing::StartsWith("libc.so"))) << "not a dynamic ELF file";
    for (const std::string& library : needed) {
        // Matched as prefixes, so version suffixes do not matter and one entry covers a family:
        // "libav" stands for libavcodec and libavformat, "libsw" for libswscale.
        for (const char* heavy : {"libopencv", "libSDL2", "libav", "libsw", "libcurl", "libEGL", "libGL",
                                  "libepoxy", "libgdal", "libgst", "libzip", "libpng", "libjpeg", "libsquish",
                                  "libcpp-httplib", "libx264", "libtinygltf"}) {
            EXPECT_FALSE(library.starts_with(heavy)) << library;
        }
    }
}

}  // namespace
}  // namespace sheetlens
