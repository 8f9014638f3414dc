// The resolver program behind video-hosting links, played by tests/fixtures/resolver/fake_resolver.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include "platform/desktop/video_links/process_video_link_resolver.h"
#include "presentation/best_stream.h"

namespace sheetlens {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kResolver = std::string(SHEETLENS_FIXTURES) + "/resolver/fake_resolver";
const std::string kLink = "https://youtu.be/abc123";

ProcessVideoLinkResolver Resolver(std::vector<std::string> arguments,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    arguments.insert(arguments.begin(), kResolver);
    return ProcessVideoLinkResolver({std::move(arguments), timeout, 64 * 1024});
}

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

    auto prepared = resolver.Prepare(*best);
    ASSERT_TRUE(prepared->Succeeded());
    EXPECT_EQ(prepared->Streams().at(0).url, best->url);
}

TEST(ProcessVideoLinkResolverTest, PassesTheLinkAsOneArgumentWithoutAShell) {
    auto resolver = Resolver({"args"});
    const std::string link = "https://youtu.be/x; touch /tmp/sheetlens-shell $(id) `id` && echo";
    auto fetch = resolver.FetchStreams(link);
    Wait(resolver, *fetch);
    ASSERT_TRUE(fetch->Succeeded()) << fetch->ErrorText();
    EXPECT_EQ(fetch->Streams().at(0).url, "https://127.0.0.1/argc-1-length-" + std::to_string(link.size()));
}

TEST(ProcessVideoLinkResolverTest, AProgramThatFailsGivesAnErrorText) {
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
    EXPECT_LT(took, std::chrono::seconds(3));

    auto abandoned = resolver.FetchStreams(kLink);
    resolver.Pump();
    abandoned.reset();  // kills and reaps: no process of ours is left behind
    resolver.Pump();
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Whether process `pid` still runs: a zombie that nobody reaps has ended.
bool Runs(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

TEST(ProcessVideoLinkResolverTest, WhatTheProgramLeftRunningEndsWithIt) {
    auto resolver = Resolver({"leave"});
    auto fetch = resolver.FetchStreams(kLink);
    Wait(resolver, *fetch);
    ASSERT_TRUE(fetch->Succeeded()) << fetch->ErrorText();
    const std::string url = fetch->Streams().at(0).url;
    const std::string left = url.substr(url.rfind('-') + 1);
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
