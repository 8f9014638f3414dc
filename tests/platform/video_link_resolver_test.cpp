// The resolver program behind video-hosting links, played by tests/fixtures/resolver/fake_resolver.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include "platform/desktop/video_links/process_video_link_resolver.h"
#include "presentation/best_stream.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kResolver = std::string(SHEETLENS_FIXTURES) + "/resolver/fake_resolver";
const std::string kLink = "https://youtu.be/abc123";

// Puts the fake program in front of its arguments, as the command starts with the program to run.
// The output limit of 64 * 1024 is the 65536 bytes named in the "huge" case below.
ProcessVideoLinkResolver Resolver(std::vector<std::string> arguments,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    arguments.insert(arguments.begin(), kResolver);
    return ProcessVideoLinkResolver({std::move(arguments), timeout, 64 * 1024});
}

// Requests advance through Pump, so this stands in for the main loop. It gives up after 20
// seconds, later than the default limit of 10, so that the resolver's own timeout comes first.
// Giving up is not reported as a failure; callers must check the outcome themselves.
void Wait(ProcessVideoLinkResolver& resolver, const VideoLinkRequest& request) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!request.IsDone() && std::chrono::steady_clock::now() < give_up) {
        resolver.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(ProcessVideoLinkResolverTest, ListsTheProgramsHttpStreamsForTheBestStreamPick) {
    auto resolver = Resolver({"list", "http://127.0.0.1/small.mp4", "https://127.0.0.1/large.mp4"});
    ASSERT_TRUE(resolver.IsValidLink(kLink));
    auto fetch = resolver.FetchStreams(kLink);
    EXPECT_FALSE(fetch->IsDone());  // the program runs while the main loop goes on
    Wait(resolver, *fetch);
    ASSERT_TRUE(fetch->Succeeded()) << fetch->ErrorText();
    ASSERT_EQ(fetch->Streams().size(), 2U);  // the file:// stream is dropped
    const auto best = PickBestStream(fetch->Streams(), kNoStreamLimit, kNoStreamLimit);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->url, "https://127.0.0.1/large.mp4");
    EXPECT_EQ(best->resolution, 480);

    // The picked stream already has a direct address, so Prepare must be finished at once, without
    // a Pump, and hand back the same address.
    auto prepared = resolver.Prepare(*best);
    ASSERT_TRUE(prepared->Succeeded());
    EXPECT_EQ(prepared->Streams().at(0).url, best->url);
}

TEST(ProcessVideoLinkResolverTest, PassesTheLinkAsOneArgumentWithoutAShell) {
    auto resolver = Resolver({"args"});
    // A shell would split this link at ";" and "&&" and run the parts in "$( )" and backticks.
    const std::string link = "https://youtu.be/x; touch /tmp/sheetlens-shell $(id) `id` && echo";
    auto fetch = resolver.FetchStreams(link);
    Wait(resolver, *fetch);
    ASSERT_TRUE(fetch->Succeeded()) << fetch->ErrorText();
    // The fake program reports the number of its arguments and the length in its address. One
    // argument as long as the link shows that it arrived in one piece.
    EXPECT_EQ(fetch->Streams().at(0).url, "https://127.0.0.1/argc-1-length-" + std::to_string(link.size()));
}

TEST(ProcessVideoLinkResolverTest, AProgramThatFailsGivesAnErrorText) {
    // The first three programs run and end badly. The last two links are refused for what they
    // are: one has another host, and the other contains "youtube" but is not a web link.
    const struct {
        std::vector<std::string> arguments;
        std::string link;
        const char* error;
    } cases[] = {
        {{"garbage"}, kLink, "not a stream list"},
        {{"huge"}, kLink, "larger than 65536 bytes"},
        {{"fail"}, kLink, "this video is private"},
        {{"list"}, "https://example.com/clip", "not a link it handles"},
        {{"list"}, "file:///youtube/clip", "not a link it handles"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments.front());
        auto resolver = Resolver(test.arguments);
        auto fetch = resolver.FetchStreams(test.link);
        Wait(resolver, *fetch);
        ASSERT_TRUE(fetch->Failed());
        EXPECT_THAT(fetch->ErrorText(), HasSubstr(test.error));
        EXPECT_THAT(fetch->Streams(), IsEmpty());
    }
    ProcessVideoLinkResolver missing({{"/nonexistent/resolver"}, std::chrono::seconds(1), 1024});
    // A program that cannot be started fails the request straight away, so no Wait is needed
    // before its error is read.
    EXPECT_THAT(missing.FetchStreams(kLink)->ErrorText(), HasSubstr("cannot be run"));
    EXPECT_FALSE(ProcessVideoLinkResolver::CanRun({"/nonexistent/resolver"}));
    EXPECT_FALSE(ProcessVideoLinkResolver::CanRun({"sh"}));  // a path, never a search of PATH
    EXPECT_TRUE(ProcessVideoLinkResolver::CanRun({kResolver}));
}

TEST(ProcessVideoLinkResolverTest, AHangingProgramIsKilledAtItsLimitAndAnAbandonedOneAtOnce) {
    auto resolver = Resolver({"hang"}, std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    auto fetch = resolver.FetchStreams(kLink);
    Wait(resolver, *fetch);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(fetch->Failed());
    EXPECT_THAT(fetch->ErrorText(), HasSubstr("no answer in time"));
    // Three seconds is far above the 300 ms limit and far below the 20 seconds of Wait, so passing
    // shows that the resolver ended the program, not that Wait gave up.
    EXPECT_LT(took, std::chrono::seconds(3));

    auto abandoned = resolver.FetchStreams(kLink);
    resolver.Pump();
    abandoned.reset();  // kills and reaps: no process of ours is left behind
    resolver.Pump();
    int status = 0;
    // With WNOHANG, waitpid gives 0 while a child still runs and a process id when an ended one
    // awaits reaping. Only -1 with ECHILD means that there are no children at all. It asks about
    // every child of the test process, so one started elsewhere and left behind would fail this
    // too.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

const std::string kScripts = SHEETLENS_SCRIPTS_DIR;
const std::string kStandInBin = std::string(SHEETLENS_FIXTURES) + "/resolver/bin";  // a yt-dlp

using testing::ScopedEnv;

TEST(DefaultVideoLinkResolverTest, IsTheShippedScriptWhenYtDlpIsOnThePathBesideTheExecutableFirst) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "share/sheetlens");
    const std::string installed = (dir.path() / "share/sheetlens/resolve-video-link").string();
    std::filesystem::copy_file(kScripts + "/resolve-video-link", installed);
    // Only the path is used to find "share/sheetlens" beside "bin"; no executable is created
    // there.
    const std::string executable = (dir.path() / "bin/sheetlens").string();
    // One directory that does not exist and one that does but holds no yt-dlp.
    const std::string noTool = "/nonexistent:" + (dir.path() / "bin").string();
    struct Case {
        const char* name;
        std::string executable;
        std::string path;
        std::vector<std::string> command;
        std::string notice;  // part of it
    };
    // In the first row the script is present both beside the executable and in `kScripts`, so it
    // also shows which one wins. The second row has nothing installed and falls back to
    // `kScripts`. The closing "--" keeps a link from being read as an option.
    const Case cases[] = {
        {"installed", executable, "/nonexistent:" + kStandInBin, {installed, "--"}, ""},
        {"build tree",
         "/nonexistent/bin/sheetlens",
         kStandInBin,
         {kScripts + "/resolve-video-link", "--"},
         ""},
        {"no yt-dlp", executable, noTool, {}, "yt-dlp is not on the PATH"},
        {"empty PATH", executable, "", {}, "yt-dlp is not on the PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DefaultVideoLinkResolver found = FindDefaultVideoLinkResolver(c.executable, kScripts, c.path);
        EXPECT_EQ(found.command, c.command);
        // HasSubstr with an empty string matches any text, so an empty notice needs a check of its
        // own.
        if (c.notice.empty()) {
            EXPECT_THAT(found.notice, IsEmpty());
        } else {
            EXPECT_THAT(found.notice, HasSubstr(c.notice));
        }
    }
    // Here yt-dlp can be found but the script cannot, so the notice must name the place where the
    // script was expected.
    const DefaultVideoLinkResolver lost =
        FindDefaultVideoLinkResolver("/nonexistent/bin/sheetlens", "", kStandInBin);
    EXPECT_TRUE(lost.command.empty());
    EXPECT_THAT(lost.notice, HasSubstr("/nonexistent/share/sheetlens/resolve-video-link"));
}

// The shipped script against a stand-in yt-dlp: the link reaches it as one argument after "--", and its
// formats come out as the streams the viewer picks from.
TEST(DefaultVideoLinkResolverTest, TheShippedScriptListsYtDlpsDirectFormatsAsStreams) {
    testing::TempDir dir;
    const std::string recorded = (dir.path() / "arguments").string();
    const std::string path = kStandInBin + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    const ScopedEnv withTool("PATH", path.c_str());
    const ScopedEnv arguments("SHEETLENS_YTDLP_ARGS", recorded.c_str());
    const DefaultVideoLinkResolver found = FindDefaultVideoLinkResolver("", kScripts, path);
    ASSERT_FALSE(found.command.empty()) << found.notice;
    ProcessVideoLinkResolver resolver({found.command, std::chrono::seconds(20), 64 * 1024});

    const std::string link = "https://youtu.be/abc123?t=10&x=$(id); touch /tmp/sheetlens-shell";
    auto fetch = resolver.FetchStreams(link);
    Wait(resolver, *fetch);
    ASSERT_TRUE(fetch->Succeeded()) << fetch->ErrorText();
    std::vector<std::string> urls;
    for (const VideoStream& stream : fetch->Streams()) {
        urls.push_back(stream.url + " " + std::to_string(stream.resolution) + " " +
                       std::to_string(stream.audioBitrate));
    }
    // An audio bitrate of -1 marks a stream without sound, while 0 does not: the 720 stream with 0
    // is still picked below, ahead of the silent 1080 one.
    EXPECT_EQ(urls, (std::vector<std::string>{"https://media.example/small.mp4 360 96",
                                              "https://media.example/large.mp4?sig=a&b=c 720 0",
                                              "https://media.example/silent.mp4 1080 -1"}));
    const auto best = PickBestStream(fetch->Streams(), kNoStreamLimit, kNoStreamLimit);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->url, "https://media.example/large.mp4?sig=a&b=c");  // the silent one has no sound

    const std::string text = testing::ReadFileText(recorded);
    std::vector<std::string> passed;
    // Each recorded argument ends with a null character, so spaces or line breaks inside one
    // cannot split it. For "a", null, "b", null the loop takes positions 0 to 1, then 2 to 3, and
    // stops when no further null is found.
    for (std::size_t from = 0, to; (to = text.find('\0', from)) != std::string::npos; from = to + 1) {
        passed.push_back(text.substr(from, to - from));
    }
    EXPECT_EQ(passed,
              (std::vector<std::string>{"--dump-single-json", "--no-playlist", "--no-warnings", "--", link}));

    // Set after the first fetch and used with the same resolver, so each fetch has to start the
    // program with the environment of that moment. The tool's own message must come through the
    // script into the error text.
    const ScopedEnv failing("SHEETLENS_YTDLP_FAIL", "1");
    auto failed = resolver.FetchStreams(link);
    Wait(resolver, *failed);
    ASSERT_TRUE(failed->Failed());
    EXPECT_THAT(failed->ErrorText(), HasSubstr("ERROR: [youtube] abc123: Private video"));
}

// Whether process `pid` still runs: a zombie that nobody reaps has ended.
bool Runs(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    // No readable entry under /proc means that the process is gone.
    if (!std::getline(stat, line)) {
        return false;
    }
    // The line reads "pid (name) state ...", and the name may itself contain spaces and
    // parentheses, so the last ")" is the one to look for. In "42 (a) b) Z" it is at index 8 and
    // the state at index 10.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

TEST(ProcessVideoLinkResolverTest, WhatTheProgramLeftRunningEndsWithIt) {
    auto resolver = Resolver({"leave"});
    auto fetch = resolver.FetchStreams(kLink);
    Wait(resolver, *fetch);
    ASSERT_TRUE(fetch->Succeeded()) << fetch->ErrorText();
    const std::string url = fetch->Streams().at(0).url;
    // The fake program puts the id of the process it leaves running after the last "-" of the
    // stream's address.
    const std::string left = url.substr(url.rfind('-') + 1);
    // An empty id would make Runs read /proc//stat, the system-wide file, whose first line has no
    // ")". It would answer false, and the test would pass without having looked at a process.
    ASSERT_FALSE(left.empty());
    // The kill is sent before the answer is given; the kernel may take a moment to end the process.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Runs(left) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(Runs(left)) << "process " << left << " outlived the resolver";
}

}  // namespace
}  // namespace sheetlens
