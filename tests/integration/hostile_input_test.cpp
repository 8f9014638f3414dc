// Command lines and scripts that name special files or numbers out of range: each ends in an error
// that says what is wrong, never in an abort, a wait for ever or a replaced special file.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the command line in process with arguments that name directories, FIFOs, devices or
// oversized numbers, and checks the exit status and the error text. The fixture lays out a FIFO, a
// folder and a settings file in a temporary directory, and the table of cases refers to them by
// path. RunCommand turns a row into an Outcome, which is compared with what the row expects. After
// the last row the special files are looked at again, because a command could fail and still have
// replaced one.
struct Outcome {
    int status = 0;
    std::string err;
};

Outcome RunCommand(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCommandLine(args, out, err);
    return {status, err.str()};
}

class HostileInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nothing opens the other end of this FIFO, so a command that did a plain blocking open
        // before looking at the file's type would hang the test.
        ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
        fs::create_directory(m_dir / "folder");
        std::ofstream(m_dir / "settings.json")
            << R"({"app": {"dataDirectory": ")" << (m_dir / "data") << R"(", "network": "off"}})";
    }

    std::string Script(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(m_dir / name) << text;
        return m_dir / name;
    }

    testing::TempDir m_dir;
    const std::string m_picture = std::string(SHEETLENS_FIXTURES) + "/photos/box.png";
};

TEST_F(HostileInputTest, EachEndsInAnErrorThatSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // The initialisers run in order while the table is built, so the scripts are all written
    // before the first command starts, and a later row can name the one.script that an earlier row
    // created. 99999999999 does not fit in 32 bits; the longer number in camera.script does not
    // fit in 64 either.
    const Case cases[] = {
        {{"view", "--camera", "99999999999"}, kExitUsage, "--camera 99999999999 is not a webcam number"},
        {{"target", "rate", m_dir / "folder"}, kExitFailure, "folder: a directory, not a regular file"},
        {{"target", "rate", m_dir / "fifo"}, kExitFailure, "fifo: a FIFO, not a regular file"},
        {{"target", "rate", "/dev/zero"}, kExitFailure, "/dev/zero: a device, not a regular file"},
        {{"target", "build", m_picture, m_dir / "fifo"}, kExitFailure, "fifo: it is a FIFO"},
        {{"target", "build", m_picture, "/dev/full"}, kExitFailure, "/dev/full: it is a device"},
        {{"target", "build", m_picture, m_dir / "folder"}, kExitFailure, "folder: it is a directory"},
        {{"track", m_dir / "clip.avi", "/dev/zero"}, kExitFailure, "/dev/zero: a device, not a regular file"},
        {{"run", "--headless", "--settings", "/dev/zero", "--script", Script("one.script", "frames 1\n")},
         kExitFailure,
         "/dev/zero: a device"},
        {{"run", "--headless", "--settings", m_dir / "fifo", "--script", m_dir / "one.script"},
         kExitFailure,
         "fifo: a FIFO"},
        {{"run", "--headless", "--settings", m_dir / "settings.json", "--script", m_dir / "fifo"},
         kExitFailure,
         "fifo: a FIFO"},
        {{"run", "--headless", "--settings", m_dir / "settings.json", "--script",
          Script("camera.script", "frames 1\ncamera " + (m_dir / "clip.avi") + " 99999999999999999999\n")},
         kExitFailure,
         "line 2: camera"},
        {{"run", "--headless", "--settings", m_dir / "settings.json", "--script",
          Script("fifo.script", "frames 1\nscreenshot " + (m_dir / "fifo") + "\n")},
         kExitFailure,
         "line 2: screenshot"},
        {{"run", "--headless", "--settings", m_dir / "settings.json", "--script",
          Script("full.script", "frames 1\nscreenshot /dev/full\n")},
         kExitFailure,
         "/dev/full: it is a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = RunCommand(c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr(c.says));
    }
    // Writing a temporary file and renaming it over the target would leave a regular file here.
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_TRUE(fs::is_empty(m_dir / "folder"));
}

}  // namespace
}  // namespace sheetlens
