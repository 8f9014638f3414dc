/*
 * Tests the desktop backends against real files, processes and environment variables, with only
 * the outside programs and the audio input replaced. Gallery tests save into a temporary directory
 * and compare the names and bytes left there. Share and process tests put recording scripts first
 * on PATH, start the real code, then wait for the files those scripts write. The microphone test
 * feeds a generated tone through SDL's disk driver and checks its pitch. Environment changes are
 * scoped objects, so they must be set up before the code that reads them runs.
 */
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/device/child_process.h"
#include "platform/desktop/device/desktop_device.h"
#include "platform/desktop/gallery/folder_gallery_saver.h"
#include "platform/desktop/microphone/sdl_microphone.h"
#include "platform/desktop/share/desktop_share_sheet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened yields an empty string, so a missing file and an empty one look the
// same to the caller.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. Callers
// rely on that when they set its time, run it or copy it straight afterwards. The parent folder
// must already exist.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so a set makes the comparison stable. Dot files are included,
// which is how leftover temp files show up in the expectations. A missing folder throws.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

using testing::ScopedEnv;

TEST(FolderGallery, CopiesUnderTheSmallestFreeNumberAndKeepsTheSource) {
    testing::TempDir dir;
    const std::string source = dir / "PictureShare.png";
    WriteText(source, "picture");
    fs::create_directories(dir.path() / "Pictures" / "GalleryAR");
    WriteText(dir / "Pictures/GalleryAR/My img 2.png", "older");
    FolderGallerySaver gallery(dir / "Pictures");

    // With number 2 already taken, the first pass gets 1 and the second has to skip to 3.
    for (int i = 0; i < 2; ++i) {
        auto saved = gallery.SaveImage(source, "GalleryAR", "My img {0}.png");
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, GalleryPermission::Granted);
    }
    // Numbers are counted per format: images 1 to 3 exist by now, yet the first video still gets
    // 1.
    ASSERT_TRUE(gallery.SaveVideo(source, "GalleryAR", "My video {0}.mp4"));
    EXPECT_EQ(Names(dir.path() / "Pictures" / "GalleryAR"),
              (std::set<std::string>{"My img 1.png", "My img 2.png", "My img 3.png", "My video 1.mp4"}));
    EXPECT_EQ(ReadText(dir / "Pictures/GalleryAR/My img 2.png"), "older")
        << "earlier copies are never overwritten";
    EXPECT_EQ(ReadText(dir / "Pictures/GalleryAR/My img 3.png"), "picture");
    EXPECT_EQ(ReadText(source), "picture");
}

// Age separates an abandoned copy from one still in progress: the old entries count as leftovers,
// the fresh ones belong to a running save.
TEST(FolderGallery, ACopyCutShortByACrashGivesItsNumberBack) {
    testing::TempDir dir;
    const std::string source = dir / "clip.mp4";
    WriteText(source, "video");
    const fs::path album = dir.path() / "Pictures" / "GalleryAR";
    fs::create_directories(album);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const struct {
        const char* name;
        const char* content;
        bool old;
    } files[] = {
        {"My video 1.mp4", "", true},                  // reserved, never filled
        {".My video 1.mp4.part0a1b2c3d", "vi", true},  // the copy's temp file
        {"My video 3.mp4", "", false},                 // another instance is copying into it
        {".My video 3.mp4.partffffffff", "vid", false},
        {"My video 4.mp4", "", true},  // empty and old, with no temp file
        {"My img 1.png", "", true},    // another format: not this save's business
        {"Holiday.mp4", "", true},     // the user's own
    };
    for (const auto& file : files) {
        // Write first, then set the time, because writing would move the modification time back to
        // now.
        WriteText((album / file.name).string(), file.content);
        if (file.old) {
            fs::last_write_time(album / file.name, old);
        }
    }
    FolderGallerySaver gallery(dir / "Pictures");
    ASSERT_TRUE(gallery.SaveVideo(source, "GalleryAR", "My video {0}.mp4"));
    // The old empty videos 1 and 4 and the old temp file are gone, and the new copy takes the
    // freed number 1. Number 3 and its temp file stay because they are fresh. The image and
    // Holiday.mp4 stay although they are just as old and empty, since they don't match the video
    // format.
    EXPECT_EQ(Names(album),
              (std::set<std::string>{"My video 1.mp4", "My video 3.mp4", ".My video 3.mp4.partffffffff",
                                     "My img 1.png", "Holiday.mp4"}));
    EXPECT_EQ(ReadText((album / "My video 1.mp4").string()), "video");
}

TEST(FolderGallery, SavesRunningAtOnceNeverShareANumber) {
    testing::TempDir dir;
    const std::string source = dir / "clip.mp4";
    // One mebibyte gives the copies time to overlap, and the size check below would expose a
    // partly written one.
    WriteText(source, std::string(1 << 20, 'v'));
    FolderGallerySaver gallery(dir / "Pictures");
    std::vector<std::thread> savers;
    for (int i = 0; i < 8; ++i) {
        // The lambda borrows locals by reference, so every thread is joined before they go out of
        // scope.
        savers.emplace_back([&] { EXPECT_TRUE(gallery.SaveVideo(source, "GalleryAR", "My video {0}.mp4")); });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
    const std::set<std::string> names = Names(dir.path() / "Pictures" / "GalleryAR");
    // Exactly eight entries also means that no temp file was left behind.
    EXPECT_EQ(names.size(), 8U);
    for (int number = 1; number <= 8; ++number) {
        const std::string name = "My video " + std::to_string(number) + ".mp4";
        EXPECT_EQ(names.count(name), 1U) << name;
        EXPECT_EQ(fs::file_size(dir.path() / "Pictures" / "GalleryAR" / name), 1U << 20);
    }
}

TEST(FolderGallery, RefusesMissingSourcesAndUnsafeNames) {
    testing::TempDir dir;
    WriteText(dir / "a.png", "a");
    FolderGallerySaver gallery(dir / "Pictures");
    struct Case {
        std::string source;
        std::string album;
        std::string format;
        std::string error;
    };
    for (const Case& c : {Case{dir / "missing.png", "GalleryAR", "My img {0}.png", "no such file"},
                          Case{dir / "a.png", "", "My img {0}.png", "not an album name"},
                          Case{dir / "a.png", "..", "My img {0}.png", "not an album name"},
                          Case{dir / "a.png", "GalleryAR", "../My img {0}.png", "not a gallery name format"},
                          Case{dir / "a.png", "GalleryAR", "My img.png", "not a gallery name format"}}) {
        auto saved = gallery.SaveImage(c.source, c.album, c.format);
        ASSERT_FALSE(saved) << c.album << " " << c.format;
        EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
    }
    // This is where the ".." album would have landed: Pictures/../My img 1.png is a file directly
    // in the temporary directory.
    EXPECT_FALSE(fs::exists(dir.path() / "My img 1.png"));
}

TEST(FolderGallery, FindsThePicturesDirectoryAsTheDesktopNamesIt) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "config");
    WriteText(dir / "config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    // HOME serves two purposes: it replaces $HOME inside user-dirs.dirs, and it is the base of the
    // final fallback.
    ScopedEnv home("HOME", dir.str().c_str());
    {
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        {
            // The environment variable wins even though the config file names another folder.
            ScopedEnv pictures("XDG_PICTURES_DIR", "/srv/photos");
            EXPECT_EQ(UserPicturesDirectory(), "/srv/photos");
        }
        ScopedEnv pictures("XDG_PICTURES_DIR", nullptr);
        EXPECT_EQ(UserPicturesDirectory(), dir / "Bilder");
    }
    // With neither a variable nor a config file to read, the answer falls back to Pictures under
    // HOME.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "nowhere").c_str());
    ScopedEnv pictures("XDG_PICTURES_DIR", nullptr);
    EXPECT_EQ(UserPicturesDirectory(), dir / "Pictures");
}

// Helper programs that record their arguments and input, put first on PATH.
class FakeTools {
  public:
    // The old PATH is kept behind the fake folder, so the scripts still find cat and tests can run
    // real programs such as true. PATH must be set, since a null pointer can't be appended to a
    // string.
    explicit FakeTools(const testing::TempDir& dir)
        : m_bin(dir / "bin"), m_path("PATH", (m_bin + ":" + std::getenv("PATH")).c_str()) {
        fs::create_directories(m_bin);
        for (const char* tool : {"xdg-open", "xclip", "wl-copy"}) {
            const std::string script = m_bin + "/" + tool;
            // Each argument goes on its own line, so a path split at a space would show as two
            // lines. $0 is the script's own path, which puts both records next to it in m_bin. The
            // .args file is written first, and cat then runs until the input is closed.
            WriteText(
                script,
                std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n") +
                    "cat > \"$0.stdin\"\n");
            chmod(script.c_str(), 0755);
        }
    }
    // What the tool got, once it has run.
    std::string Args(const std::string& tool) const { return Wait(m_bin + "/" + tool + ".args"); }
    std::string Stdin(const std::string& tool) const { return Wait(m_bin + "/" + tool + ".stdin"); }
    // Doesn't wait, so a false result means something only after the tool has had time to start.
    bool Ran(const std::string& tool) const { return fs::exists(m_bin + "/" + tool + ".args"); }

  private:
    // Polls for up to 5 seconds (500 times 10 ms). The shell creates the file before filling it,
    // hence the extra 20 ms before reading. On a timeout the result is an empty string, which
    // fails the caller's comparison.
    static std::string Wait(const std::string& path) {
        for (int i = 0; i < 500 && !fs::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ReadText(path);
    }

    // Must stay declared before m_path, whose initializer reads it.
    std::string m_bin;
    ScopedEnv m_path;
};

TEST(DesktopShare, PutsThePathOnTheClipboardAndOpensItsFolderWithoutAShell) {
    testing::TempDir dir;
    FakeTools tools(dir);
    // A name a shell would expand or split.
    fs::create_directories(dir.path() / "it's $HOME; now");
    const std::string file = dir / "it's $HOME; now/My img 1.png";
    WriteText(file, "png");
    // No Wayland display and an X display selects xclip.
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv display("DISPLAY", ":0");

    DesktopShareSheet sheet;
    ASSERT_TRUE(sheet.Share(ShareRequest{file, {}, {}}));
    EXPECT_EQ(tools.Args("xdg-open"), (dir / "it's $HOME; now") + "\n");
    EXPECT_EQ(tools.Args("xclip"), "-selection\nclipboard\n");
    // No trailing newline here: the clipboard must hold exactly the path. The newline after the
    // folder above comes from the script's printf.
    EXPECT_EQ(tools.Stdin("xclip"), file);

    const Status missing = sheet.Share(ShareRequest{dir / "gone.png", {}, {}});
    EXPECT_FALSE(missing);
}

TEST(DesktopShare, UsesTheWaylandClipboardWhenThereIsOne) {
    testing::TempDir dir;
    FakeTools tools(dir);
    const std::string file = dir / "-clip.mp4";
    WriteText(file, "mp4");
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    ASSERT_TRUE(DesktopShareSheet().Share(ShareRequest{file, {}, {}}));
    // Unlike xclip, wl-copy gets the text as an argument, and "--" ends its options so that the
    // text can't be taken for one.
    EXPECT_EQ(tools.Args("wl-copy"), "--\n" + file + "\n");
    // The result is ignored; the call gives the other helper time to finish before the check below
    // and the end of the test.
    tools.Args("xdg-open");
    EXPECT_FALSE(tools.Ran("xclip"));
}

TEST(ReapedProcess, LeavesNoZombieBehind) {
    testing::TempDir dir;
    FakeTools tools(dir);
    auto started = StartReapedProcess({"true"});
    ASSERT_TRUE(started) << started.error();
    // A zombie still answers kill(pid, 0); a reaped process does not.
    bool reaped = false;
    for (int i = 0; i < 500 && !reaped; ++i) {
        // Signal 0 delivers nothing and only checks that the process exists.
        reaped = kill(*started, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reaped);
    // A failed launch must come back to the caller as an error, not just as a child that exits.
    EXPECT_FALSE(StartReapedProcess({"no-such-program-anywhere"}));

    // The link opener goes the same way.
    EXPECT_TRUE(DesktopUrlOpener().Open("https://example.org/a b"));
    EXPECT_EQ(tools.Args("xdg-open"), "https://example.org/a b\n");
}

TEST(SdlMicrophone, CapturesAKnownFileThroughTheDiskDriver) {
    testing::TempDir dir;
    // Two seconds of a 440 Hz tone, raw 32-bit float mono, as the disk driver reads it.
    std::vector<float> tone(2 * 44100);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100));
    }
    std::ofstream(dir / "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()),
               static_cast<std::streamsize>(tone.size() * sizeof(float)));
    // The driver variables have to be in place before the first SdlMicrophone is created.
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv input("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str());
    ScopedEnv delay("SDL_DISKAUDIODELAY", "0");

    EXPECT_TRUE(SdlMicrophone("none").Devices().empty());
    SdlMicrophone microphone;
    const std::vector<std::string> devices = microphone.Devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_TRUE(SdlMicrophone("no such device").Devices().empty());

    // Guards captured, rate and channels, which the capture callback writes while the test thread
    // polls.
    std::mutex mutex;
    std::vector<float> captured;
    int rate = 0;
    int channels = 0;
    ASSERT_TRUE(microphone.StartCapture(devices.front(), 44100, 1,
                                        [&](std::span<const float> samples, int r, int c, std::int64_t) {
                                            std::lock_guard lock(mutex);
                                            captured.insert(captured.end(), samples.begin(), samples.end());
                                            rate = r;
                                            channels = c;
                                        }));
    EXPECT_FALSE(microphone.StartCapture(devices.front(), 44100, 1, nullptr)) << "one capture at a time";
    // Waits up to 3 seconds for half a second of audio, 22050 samples. The lock's inner scope ends
    // before the sleep, so the callback can append meanwhile.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard lock(mutex);
            if (captured.size() >= 44100 / 2) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Called without holding the mutex, because a stop that waits for a running callback would
    // deadlock if that callback were waiting for the lock.
    microphone.StopCapture();
    std::lock_guard lock(mutex);
    const std::size_t after = captured.size();
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 1);
    ASSERT_GE(after, 44100U / 2);
    // Counts rises from negative to non-negative, one per cycle: 440 Hz over half a second is 220.
    // The tolerance covers the ends; starting at phase zero gives 219, as the first sample has no
    // predecessor and the 220th rise falls on index 22050, just past the loop. Audio delivered at
    // half the rate would give about 440.
    int crossings = 0;
    for (std::size_t i = 1; i < 44100 / 2; ++i) {
        crossings += captured[i - 1] < 0 && captured[i] >= 0 ? 1 : 0;
    }
    EXPECT_NEAR(crossings, 220, 2);
}

}  // namespace
}  // namespace sheetlens
