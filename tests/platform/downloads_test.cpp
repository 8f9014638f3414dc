#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/desktop/downloads/lazy_download_service.h"
#include "platform/portable/file_reader/file_url_download.h"
#include "platform/sim/sim_download_service.h"
#include "platform/storage_layout.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LocalHttpServer;
using ::testing::Not;
using testing::TempDir;

// Loopback transfers need real time to arrive; this bound only keeps a broken transfer from hanging
// the test run.
constexpr auto kGiveUpAfter = std::chrono::seconds(20);

// Pumps until the download ends, with success or with an error; the caller checks which. Since
// this is a helper, a failed ASSERT leaves only this function, and the calling test goes on to its
// own checks with the download still running.
void PumpUntilDone(DownloadService& service, const Download& download) {
    auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!download.IsDone() && std::chrono::steady_clock::now() < giveUp) {
        service.Pump();
        // The pause gives the sending side time to work instead of spinning on a transfer that has
        // nothing new.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(download.IsDone()) << download.Url() << " never finished";
}

// Stops a transfer partway, so that a test can look at it or destroy it while it runs. It asserts
// nothing: it may also return because the download ended or time ran out, so callers check
// IsDone() themselves before relying on a running transfer.
void PumpUntil(DownloadService& service, const Download& download, float progress) {
    auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (download.Progress() < progress && !download.IsDone() &&
           std::chrono::steady_clock::now() < giveUp) {
        service.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next line of a test can already read the file. Parent directories must
// exist.
void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Lists the names directly inside the directory, subdirectories included but not their contents.
// Temp files appear too, which is how the tests notice one that was left behind.
std::vector<std::string> FileNames(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator gives no fixed order, and ElementsAre compares by position.
    std::sort(names.begin(), names.end());
    return names;
}

// Makes repeatable text in which a lost or misplaced piece shows.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Steps of 7 give a, h, o, v, c and so on, which alone would repeat after 26 bytes. Adding
        // i / 251 shifts the sequence by one letter at index 251, 502 and so on, so the text
        // repeats only after 26 * 251 = 6526 bytes, and chunks swapped at a power of two do not
        // look alike.
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return text;
}

struct RawReply {
    // Stays 0 when no complete set of headers came back, so a failed connection cannot pass for an
    // answer.
    int status = 0;
    // Holds the status line and the header lines, the last one still with its line break.
    std::string headers;
    std::string body;
};

// One GET on a fresh connection to the local server with `target` sent exactly as written: libcurl
// would resolve "../" itself before sending, so it cannot show what the server does with one.
RawReply RawGet(int port, const std::string& target) {
    RawReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return reply;
    }
    // Bounds a silent server: after 5 s recv() returns -1, which ends the read loop below just as
    // a closed connection does.
    timeval timeout{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        // "Connection: close" makes the end of the connection the end of the reply, so the loop
        // can read until recv() returns 0 without working out the body's length.
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection already closed by the server into an error return;
        // without it SIGPIPE would end the whole test process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got = 0; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
                raw.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(fd);

    std::size_t end = raw.find("\r\n\r\n");
    if (raw.starts_with("HTTP/1.1 ") && end != std::string::npos) {
        // "HTTP/1.1 " is 9 characters long, so the three status digits sit at positions 9 to 11.
        reply.status = std::stoi(raw.substr(9, 3));
        // Of the four bytes "\r\n\r\n" the first two are kept as the end of the last header line,
        // so a search for "\r\n" + header + "\r\n" finds that one as well. The body starts after
        // all four.
        reply.headers = raw.substr(0, end + 2);
        reply.body = raw.substr(end + 4);
    }
    return reply;
}

// ---------------------------------------------------------------------------------------------------
// http and https

class CurlDownloadTest : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order: the service goes first, while the directory and the
    // server that its transfers use still exist. Keep the service last.
    LocalHttpServer m_server;
    TempDir m_dir;
    CurlDownloadService m_service;
};

TEST_F(CurlDownloadTest, DeliversBodyAsBytesAndText) {
    m_server.ServeBody("/table.csv", "a,b\n1,2\n", "text/csv");
    auto download = m_service.Start(m_server.Url("/table.csv"));
    // Start() returns before the answer is in; the result can appear only once the service is
    // pumped.
    EXPECT_FALSE(download->IsDone());
    EXPECT_EQ(download->Url(), m_server.Url("/table.csv"));

    PumpUntilDone(m_service, *download);
    EXPECT_TRUE(download->Succeeded());
    EXPECT_EQ(download->ErrorText(), "");
    EXPECT_EQ(download->StatusCode(), 200);
    EXPECT_EQ(download->Progress(), 1.0F);
    EXPECT_EQ(download->Text(), "a,b\n1,2\n");
    EXPECT_EQ(download->Body().size(), 8U);
}

TEST(CurlDownloadProgressTest, RisesMonotonicallyFromZeroToOneOverALargeBody) {
    LocalHttpServer server;
    std::string body = Pattern(8 << 20);
    server.ServeBody("/big.bin", body);
    // The 8 MiB body is 512 times the size of this buffer, which leaves room for many pumps that
    // end partway through the body.
    CurlDownloadService service(CurlDownloadSettings{.bufferSize = 16 * 1024});

    auto download = service.Start(server.Url("/big.bin"));
    std::vector<float> seen{download->Progress()};
    auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    // Samples progress after each pump and without sleeping, unlike PumpUntilDone, so that values
    // between 0 and 1 are caught.
    while (!download->IsDone() && std::chrono::steady_clock::now() < giveUp) {
        service.Pump();
        seen.push_back(download->Progress());
    }

    ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_EQ(seen.front(), 0.0F);
    EXPECT_EQ(seen.back(), 1.0F);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0.0F && p < 1.0F; }));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 8 MiB strings.
    EXPECT_TRUE(download->Text() == body);
}

// Pairs a status the server answers with and the full error text expected for it, reason phrase
// included.
struct ErrorStatusCase {
    int status;
    std::string expectedError;
};

class CurlErrorStatusTest : public CurlDownloadTest, public ::testing::WithParamInterface<ErrorStatusCase> {};

// The target exists beforehand and the error answer carries a page of its own. The old content
// must survive, and the directory must hold nothing but the target, so the page may end up neither
// in the target nor in a temp file beside it.
TEST_P(CurlErrorStatusTest, FailsNamingTheStatusAndLeavesTheTargetAlone) {
    const ErrorStatusCase& param = GetParam();
    m_server.ServeStatus("/missing.png", param.status, "<html>error page</html>");
    std::string target = m_dir / "missing.png";
    WriteFile(target, "cached before");

    auto download = m_service.Start({m_server.Url("/missing.png"), target});
    PumpUntilDone(m_service, *download);

    EXPECT_TRUE(download->Failed());
    EXPECT_EQ(download->ErrorText(), param.expectedError);
    EXPECT_EQ(download->StatusCode(), param.status);
    EXPECT_EQ(ReadFile(target), "cached before");
    EXPECT_THAT(FileNames(m_dir), ElementsAre("missing.png"));
}

// The generator names the cases Status404, Status403 and Status500; GoogleTest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Statuses, CurlErrorStatusTest,
                         ::testing::Values(ErrorStatusCase{404, "HTTP 404 Not Found"},
                                           ErrorStatusCase{403, "HTTP 403 Forbidden"},
                                           ErrorStatusCase{500, "HTTP 500 Internal Server Error"}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// The path has no route, so the server's own 404 is what arrives. With no target the error page
// could have been handed over as a body; the download must still count as failed.
TEST_F(CurlDownloadTest, ErrorStatusWithoutTargetIsAnErrorToo) {
    auto download = m_service.Start(m_server.Url("/never-set-up"));
    PumpUntilDone(m_service, *download);
    EXPECT_TRUE(download->Failed());
    EXPECT_EQ(download->ErrorText(), "HTTP 404 Not Found");
}

TEST_F(CurlDownloadTest, TargetFileIsReplacedOnSuccess) {
    m_server.ServeBody("/clip.mp3", "new bytes");
    std::string target = m_dir / "clip.mp3";
    // The old content is longer on purpose: writing over it in place would leave "new bytes,
    // longer than the new ones".
    WriteFile(target, "old bytes, longer than the new ones");

    auto download = m_service.Start({m_server.Url("/clip.mp3"), target});
    PumpUntilDone(m_service, *download);

    ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_EQ(ReadFile(target), "new bytes");
    // With a target the bytes go to the file, and Body() stays empty even after success.
    EXPECT_THAT(download->Body(), IsEmpty());
    EXPECT_THAT(FileNames(m_dir), ElementsAre("clip.mp3"));
}

// Validators go back as a conditional request; 304 ends it without error, body or change to the target,
// and validators a peer could use to add header lines are not sent.
TEST_F(CurlDownloadTest, AConditionalRequestAnsweredNotModifiedKeepsWhatIsInHand) {
    // The route carries an ETag and a date, which the first download picks up from the answer and
    // the second hands back.
    m_server.ServeVersioned("/sheet", "a,b\n", "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT");
    auto first = m_service.Start(m_server.Url("/sheet"), DownloadKind::Table);
    PumpUntilDone(m_service, *first);
    ASSERT_TRUE(first->Succeeded()) << first->ErrorText();
    EXPECT_FALSE(first->NotModified());
    EXPECT_EQ(first->ETag(), "\"v1\"");
    EXPECT_EQ(first->LastModified(), "Mon, 01 Jan 2024 00:00:00 GMT");

    std::string target = m_dir / "sheet.csv";
    WriteFile(target, "a,b\n");
    // The target already holds the content that the validators stand for, since a 304 brings no
    // body to fill it with.
    DownloadRequest again{m_server.Url("/sheet"), target, DownloadKind::Table, first->ETag(),
                          first->LastModified()};
    auto second = m_service.Start(again);
    PumpUntilDone(m_service, *second);
    ASSERT_TRUE(second->Succeeded()) << second->ErrorText();
    // Not modified counts as success, so a caller has to ask NotModified() before it expects new
    // content.
    EXPECT_TRUE(second->NotModified());
    EXPECT_EQ(ReadFile(target), "a,b\n");
    EXPECT_THAT(FileNames(m_dir), ElementsAre("sheet.csv"));
    EXPECT_EQ(m_server.NotModifiedCount("/sheet"), 1);

    // Another version, or a validator with a line break in it, gets the whole answer.
    for (const std::string etag : {"\"v0\"", "\"v1\"\r\nX-Injected: 1"}) {
        // No date is passed here, so the entity tag is the only validator that could make the
        // request conditional. "v0" does not match the served version; the second tag starts with
        // the matching "v1", so a full answer shows that it was dropped as a whole and not cut at
        // the line break.
        auto other = m_service.Start({m_server.Url("/sheet"), std::nullopt, DownloadKind::Table, etag});
        PumpUntilDone(m_service, *other);
        ASSERT_TRUE(other->Succeeded()) << other->ErrorText();
        EXPECT_FALSE(other->NotModified()) << etag;
        EXPECT_EQ(other->Text(), "a,b\n");
    }
    // Still the single 304 from the second download: neither request of the loop added one.
    EXPECT_EQ(m_server.NotModifiedCount("/sheet"), 1);
}

TEST_F(CurlDownloadTest, TargetFileGetsItsParentDirectories) {
    m_server.ServeBody("/a.png", "png");
    // Neither cache nor cache/pictures exists yet; the download has to create both levels before
    // it can place the file.
    std::string target = m_dir / "cache/pictures/a.png";

    auto download = m_service.Start({m_server.Url("/a.png"), target});
    PumpUntilDone(m_service, *download);

    ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_EQ(ReadFile(target), "png");
}

TEST_F(CurlDownloadTest, FollowsARedirectToHttp) {
    // The redirect names an absolute URL on the same server, and the status checked below is that
    // of the final answer, not of the redirect.
    m_server.ServeRedirect("/old", m_server.Url("/new"));
    m_server.ServeBody("/new", "moved here");

    auto download = m_service.Start(m_server.Url("/old"));
    PumpUntilDone(m_service, *download);

    ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_EQ(download->Text(), "moved here");
    EXPECT_EQ(download->StatusCode(), 200);
    EXPECT_EQ(m_server.RequestCount("/new"), 1);
}

TEST_F(CurlDownloadTest, RefusesRedirectsToOtherSchemes) {
    std::string secret = m_dir / "secret.txt";
    WriteFile(secret, "local secret");
    for (const std::string& location :
         {"file://" + secret, std::string("ftp://127.0.0.1/file"), std::string("gopher://127.0.0.1/file")}) {
        SCOPED_TRACE(location);
        // Setting the route again replaces the previous location, so one path serves the three
        // rounds.
        m_server.ServeRedirect("/elsewhere", location);
        std::string target = m_dir / "copy.txt";

        auto download = m_service.Start({m_server.Url("/elsewhere"), target});
        PumpUntilDone(m_service, *download);

        EXPECT_TRUE(download->Failed());
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST_F(CurlDownloadTest, TransportErrorCarriesLibcurlsTextAndNoStatus) {
    // Borrows a port number from a server that is gone by the end of the inner block, so that the
    // connection attempt finds no listener.
    int closedPort = 0;
    {
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    auto download = m_service.Start("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
    PumpUntilDone(m_service, *download);

    EXPECT_TRUE(download->Failed());
    EXPECT_THAT(download->ErrorText(), HasSubstr("127.0.0.1"));
    // Status 0 means that no HTTP answer arrived, which tells a transport error from an error
    // status.
    EXPECT_EQ(download->StatusCode(), 0);
}

TEST(CurlStallTest, ATransferThatReceivesNothingEndsAsAnError) {
    LocalHttpServer server;
    server.ServeStall("/stuck");
    TempDir dir;
    // Cuts the stall timeout to 1 s, so the failure comes from the service long before
    // PumpUntilDone would give up after 20 s.
    CurlDownloadService service(CurlDownloadSettings{.stallTimeoutSeconds = 1});

    auto download = service.Start({server.Url("/stuck"), dir / "stuck.bin"});
    PumpUntilDone(service, *download);

    EXPECT_TRUE(download->Failed());
    EXPECT_THAT(download->ErrorText(), HasSubstr("slow"));
    // The target was never created, and the temp file must be gone too once the transfer has
    // failed.
    EXPECT_THAT(FileNames(dir), IsEmpty());
}

// Describes one way to break a limit: the suffix of the test's name, a function that sets up the
// body at the given path, and a piece of the error text that names the limit.
struct LimitCase {
    const char* name;
    std::function<void(LocalHttpServer&, const std::string&)> serve;
    const char* error;
};

class CurlLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CurlLimitTest, EndsWithAnErrorNamingTheLimitAndLeavesNoFile) {
    LocalHttpServer server;
    GetParam().serve(server, "/body");
    TempDir dir;
    CurlDownloadSettings settings{.stallTimeoutSeconds = 1};
    // Three limits for pictures, low enough to be reached quickly: 1 MiB in total, 1000 bytes/s
    // measured over 1 s, and 2 s overall. A case must break just the one it names, or the error
    // text would be that of another.
    settings.limits.For(DownloadKind::Picture) = {
        .maxBytes = 1 << 20, .minBytesPerSecond = 1000, .rateWindowSeconds = 1, .timeLimitSeconds = 2};
    CurlDownloadService service(settings);

    // Runs the same fault with and without a target, because the body goes to a different place in
    // each and both have to be emptied on failure.
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "into a file" : "into memory");
        DownloadRequest request{server.Url("/body"), {}, DownloadKind::Picture};
        if (toFile) {
            request.targetFile = dir / "picture.png";
        }
        auto download = service.Start(request);
        PumpUntilDone(service, *download);
        ASSERT_TRUE(download->Failed());
        EXPECT_THAT(download->ErrorText(), HasSubstr(GetParam().error));
        EXPECT_TRUE(download->Body().empty());
        EXPECT_THAT(FileNames(dir), IsEmpty());
    }
}

// The first case is one byte over the cap, 1048577 against 1048576, and announces its length. The
// second leaves the length out, so the cap has to be noticed from the bytes received.
INSTANTIATE_TEST_SUITE_P(
    Faults, CurlLimitTest,
    ::testing::Values(
        LimitCase{"AnnouncedOverTheCap",
                  [](LocalHttpServer& s, const std::string& p) { s.ServeBody(p, Pattern((1 << 20) + 1)); },
                  "over the 1048576-byte limit for pictures"},
        // Nothing announced: counted as it arrives, and ended long before the server's 2 GB.
        LimitCase{
            "UnannouncedOverTheCap",
            [](LocalHttpServer& s, const std::string& p) { s.ServeUnannounced(p, std::size_t{2} << 30); },
            "over the 1048576-byte limit for pictures"},
        LimitCase{"Trickle",
                  [](LocalHttpServer& s, const std::string& p) {
                      // One byte per 100 ms is about 10 bytes/s, far below the required 1000.
                      // Something does arrive all the time, so this is a matter of the rate and
                      // not of a silent connection.
                      s.ServeSlowBody(p, Pattern(1000), 1, std::chrono::milliseconds(100));
                  },
                  "slower than 1000 bytes/s over 1 s, the minimum for pictures"},
        // Fast enough to pass the rate, too long for the overall limit.
        LimitCase{"OverTheTimeLimit",
                  [](LocalHttpServer& s, const std::string& p) {
                      // 20 KiB per 100 ms is about 200 KiB/s, well over the minimum rate. The 600
                      // KiB need 30 pieces, about 3 s, which passes the 2 s limit while staying
                      // under the 1 MiB cap.
                      s.ServeSlowBody(p, Pattern(600 * 1024), 20 * 1024, std::chrono::milliseconds(100));
                  },
                  "took longer than 2 s, the limit for pictures"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurlLimitTest, ABodyAtTheCapAndOtherKindsPass) {
    LocalHttpServer server;
    server.ServeBody("/exact", Pattern(4096));
    CurlDownloadSettings settings;
    // The same 4096-byte body is fetched under two kinds. For tables it equals the cap and must
    // pass, so the cap is inclusive; for audio it is far over 100 bytes and must fail. That also
    // shows that one kind's limit does not leak into another's.
    settings.limits.For(DownloadKind::Table).maxBytes = 4096;
    settings.limits.For(DownloadKind::Audio).maxBytes = 100;
    CurlDownloadService service(settings);
    auto table = service.Start(server.Url("/exact"), DownloadKind::Table);
    auto audio = service.Start(server.Url("/exact"), DownloadKind::Audio);
    PumpUntilDone(service, *table);
    PumpUntilDone(service, *audio);
    EXPECT_TRUE(table->Succeeded()) << table->ErrorText();
    EXPECT_THAT(audio->ErrorText(), HasSubstr("limit for audio"));
}

// The service of the downloads module, loaded at the first download, keeps the settings it was given.
TEST(LazyDownloadTest, TheModulesServiceDownloadsWithTheSettingsGiven) {
    LocalHttpServer server;
    server.ServeBody("/exact", Pattern(4096));
    CurlDownloadSettings settings;
    settings.limits.For(DownloadKind::Table).maxBytes = 4096;
    settings.limits.For(DownloadKind::Audio).maxBytes = 100;
    // Repeats the limits of the previous test through the lazy service: the table succeeds at its
    // cap and the audio fails at 100 bytes only if the settings reach the service behind it.
    LazyDownloadService service(settings);
    // Pumping before the first Start() must be harmless, since a caller pumps regardless of
    // whether it has downloaded anything yet.
    service.Pump();
    auto table = service.Start(server.Url("/exact"), DownloadKind::Table);
    auto audio = service.Start(server.Url("/exact"), DownloadKind::Audio);
    PumpUntilDone(service, *table);
    PumpUntilDone(service, *audio);
    EXPECT_TRUE(table->Succeeded()) << table->ErrorText();
    EXPECT_EQ(table->Text(), Pattern(4096));
    EXPECT_THAT(audio->ErrorText(), HasSubstr("limit for audio"));
}

// ---------------------------------------------------------------------------------------------------
// long bodies kept outside memory

// The process's anonymous memory (heap and the like, not file-backed pages), from /proc/self/status.
std::uint64_t AnonymousBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:")) {
            // The label is 8 characters long. stoull skips the blanks after it and stops before
            // the unit, so "RssAnon:   2048 kB" gives 2048 * 1024 = 2097152 bytes.
            return std::stoull(line.substr(8)) * 1024;
        }
    }
    // Records a failure without leaving the function; the 0 returned afterwards is only there to
    // let the caller finish.
    ADD_FAILURE() << "no RssAnon in /proc/self/status";
    return 0;
}

// AddressSanitizer holds freed memory back in its quarantine, so the test server's passing buffers
// add up to the size of what it sent: anonymous memory says nothing about the download there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsReused = false;
#else
constexpr bool kFreedMemoryIsReused = true;
#endif

// Files this process holds open inside `dir`; a file without a name there still shows its directory.
int OpenFilesIn(const TempDir& dir) {
    int count = 0;
    // The closing slash keeps a neighbouring directory whose name merely starts the same way from
    // counting: "/tmp/x1/" does not match "/tmp/x10/file".
    const std::string prefix = dir.path().string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can be gone between listing and reading it. With an error code the call
        // then returns an empty path, which does not match the prefix, instead of throwing.
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with(prefix)) {
            ++count;
        }
    }
    return count;
}

// The letters ServeUnannounced sends.
bool IsUnannouncedPattern(std::span<const std::uint8_t> body) {
    // Compares byte by byte, a to z and then a again at index 26. Building the expected text would
    // put a second body on the heap and spoil the memory measurement.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != static_cast<std::uint8_t>('a' + i % 26)) {
            return false;
        }
    }
    return true;
}

// Gives spilled bodies a directory of their own, apart from the one for other files, so that
// whatever is open or named in it belongs to a download in progress.
class LongBodyTest : public ::testing::Test {
  protected:
    static constexpr std::uint64_t kMiB = 1 << 20;

    // Builds a new service with the given threshold; the tests use 0 to keep bodies in memory
    // whatever their size. emplace() destroys the previous service, so the returned reference
    // holds only until the next call, and a test lets go of its downloads first.
    CurlDownloadService& Service(std::uint64_t maxInMemoryBytes) {
        CurlDownloadSettings settings{.fileChunkSize = 256 * 1024, .spillDirectory = m_spill.path().string()};
        settings.limits.maxInMemoryBytes = maxInMemoryBytes;
        settings.limits.For(DownloadKind::Picture).maxBytes = 4 * kMiB;
        m_service.emplace(settings);
        return *m_service;
    }

    TempDir m_spill;
    TempDir m_dir;
    LocalHttpServer m_server;
    // Declared last so that it is destroyed first, before the server and the directories it works
    // with. It is optional because its settings depend on the test.
    std::optional<CurlDownloadService> m_service;
};

TEST_F(LongBodyTest, ABodyOverTheThresholdArrivesWholeWithoutGrowingTheHeap) {
    constexpr std::uint64_t kBody = 48 * kMiB;
    m_server.ServeUnannounced("/long.bin", kBody);
    // Kept in memory first, to show that the measure sees a body held on the heap.
    for (std::uint64_t threshold : {std::uint64_t{0}, kMiB}) {
        SCOPED_TRACE(threshold == 0 ? "in memory" : "over the threshold");
        CurlDownloadService& service = Service(threshold);
        // Taken after the service and the server exist, so that their own memory is not counted as
        // growth. The peak starts at the same value, so the subtraction below cannot go under
        // zero.
        const std::uint64_t before = AnonymousBytes();
        std::uint64_t peak = before;
        bool spilled = false;
        auto download = service.Start(m_server.Url("/long.bin"));
        auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
        while (!download->IsDone() && std::chrono::steady_clock::now() < giveUp) {
            service.Pump();
            peak = std::max(peak, AnonymousBytes());
            // Once seen, the spill file is not looked for again, which saves walking the
            // descriptor list on later pumps.
            spilled = spilled || OpenFilesIn(m_spill) > 0;
        }
        ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
        ASSERT_EQ(download->Body().size(), kBody);
        EXPECT_TRUE(IsUnannouncedPattern(download->Body()));
        // Measured again after the whole body has been read, because reading it through Body()
        // brings its pages into memory.
        peak = std::max(peak, AnonymousBytes());
        EXPECT_EQ(spilled, threshold > 0);
        // For the 48 MiB body the in-memory run must grow by at least 36 MiB and the spilled run
        // by less than 6 MiB. The wide gap leaves room for unrelated allocations while still
        // telling the two apart.
        if (kFreedMemoryIsReused && threshold == 0) {
            EXPECT_GE(peak - before, kBody * 3 / 4);
        } else if (kFreedMemoryIsReused) {
            EXPECT_LT(peak - before, kBody / 8) << "read through Body(), the body is in file pages";
        }
        // The body lives as long as the download. Destroying it has to close the spill file, and
        // this must come before the next Service() call replaces the service.
        download.reset();
        EXPECT_EQ(OpenFilesIn(m_spill), 0);
        EXPECT_THAT(FileNames(m_spill), IsEmpty());
    }
}

TEST_F(LongBodyTest, AnAnnouncedLongBodyAndALongLocalFileArriveWhole) {
    // 3 MiB and 17 bytes make twelve chunks of 256 KiB and a short last one of 17 bytes, so the
    // handling of an incomplete chunk is covered as well.
    const std::string body = Pattern(3 * kMiB + 17);
    // In pieces, so that the download can be seen between them.
    m_server.ServeSlowBody("/announced.bin", body, 256 * 1024, std::chrono::milliseconds(2));
    WriteFile(m_dir / "local.bin", body);
    CurlDownloadService& service = Service(kMiB);
    for (const std::string& url : {m_server.Url("/announced.bin"), "file://" + (m_dir / "local.bin")}) {
        SCOPED_TRACE(url);
        auto download = service.Start(url);
        // A single 256 KiB chunk is about 8% of the body, so the wait ends early in the transfer
        // with most of the body still to come.
        PumpUntil(service, *download, 0.01F);
        ASSERT_FALSE(download->IsDone());
        // Over the threshold by its length: into the file from the first byte.
        EXPECT_EQ(OpenFilesIn(m_spill), 1);
        // While the download runs, Body() shows nothing of what the file already holds.
        EXPECT_THAT(download->Body(), IsEmpty());
        PumpUntilDone(service, *download);
        ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
        EXPECT_TRUE(download->Text() == body);
        download.reset();
        EXPECT_EQ(OpenFilesIn(m_spill), 0);
    }
    // At the threshold it stays in memory.
    m_server.ServeBody("/short.bin", Pattern(kMiB));
    // Exactly 1 MiB against a threshold of 1 MiB: only a longer body goes to a file.
    auto download = service.Start(m_server.Url("/short.bin"));
    PumpUntilDone(service, *download);
    EXPECT_TRUE(download->Text() == Pattern(kMiB));
    EXPECT_EQ(OpenFilesIn(m_spill), 0);
}

TEST_F(LongBodyTest, ALongBodyThatFailsOrIsAbandonedLeavesNoTempFile) {
    // Announces 8 MiB and stops after 3 MiB. Both are over the 1 MiB threshold, so a spill file is
    // in use when the connection ends.
    m_server.ServeTruncated("/cut.bin", 8 * kMiB, 3 * kMiB);
    // Fetched as a picture, it passes the spill threshold at 1 MiB and is ended by the 4 MiB cap,
    // so this failure also strikes with a file open.
    m_server.ServeUnannounced("/endless.png", std::size_t{2} << 30);
    m_server.ServeSlowBody("/slow.bin", Pattern(2 * kMiB), 64 * 1024, std::chrono::milliseconds(5));
    CurlDownloadService& service = Service(kMiB);
    const struct {
        std::string url;
        DownloadKind kind;
        const char* error;
    } cases[] = {
        {m_server.Url("/cut.bin"), DownloadKind::Other, "transfer closed"},
        {m_server.Url("/endless.png"), DownloadKind::Picture, "over the 4194304-byte limit for pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto download = service.Start(c.url, c.kind);
        PumpUntilDone(service, *download);
        ASSERT_TRUE(download->Failed());
        EXPECT_THAT(download->ErrorText(), HasSubstr(c.error));
        EXPECT_THAT(download->Body(), IsEmpty());
        // The failed download object still exists here: the file has to be closed at the failure
        // and not only when the object is destroyed.
        EXPECT_EQ(OpenFilesIn(m_spill), 0);
    }

    auto abandoned = service.Start(m_server.Url("/slow.bin"));
    auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    // Waits for the spill file itself and not for a progress value, because the file is what the
    // rest of the test is about.
    while (OpenFilesIn(m_spill) == 0 && !abandoned->IsDone() && std::chrono::steady_clock::now() < giveUp) {
        service.Pump();
    }
    // Had the download ended already, destroying it would say nothing about abandoning one.
    ASSERT_FALSE(abandoned->IsDone());
    abandoned.reset();
    EXPECT_EQ(OpenFilesIn(m_spill), 0);
    EXPECT_THAT(FileNames(m_spill), IsEmpty());
}

TEST_F(CurlDownloadTest, DestroyingARunningDownloadLeavesNoTempFileAndTheServiceWorking) {
    // Sixteen pieces 20 ms apart take about 0.3 s, which leaves time to catch the transfer after
    // the first piece, at 1/16 or about 6%.
    m_server.ServeSlowBody("/slow.bin", Pattern(64 * 1024), 4096, std::chrono::milliseconds(20));
    std::string target = m_dir / "slow.bin";
    WriteFile(target, "previous");

    auto download = m_service.Start({m_server.Url("/slow.bin"), target});
    PumpUntil(m_service, *download, 0.01F);
    ASSERT_FALSE(download->IsDone());
    ASSERT_GT(download->Progress(), 0.0F);
    EXPECT_EQ(FileNames(m_dir).size(), 2U) << "the body goes into a temp file beside the target";

    download.reset();
    // A pump after the download is gone shows that the service no longer reaches for it.
    m_service.Pump();
    EXPECT_THAT(FileNames(m_dir), ElementsAre("slow.bin"));
    EXPECT_EQ(ReadFile(target), "previous");

    // A fresh download on the same service shows that dropping one in the middle did not disturb
    // the state shared by the others.
    m_server.ServeBody("/after", "still works");
    auto next = m_service.Start(m_server.Url("/after"));
    PumpUntilDone(m_service, *next);
    EXPECT_EQ(next->Text(), "still works");
}

// No pump is made: the refusal happens inside Start(). Besides foreign schemes and malformed text
// the list has file URLs that name another host or give a relative path.
TEST_F(CurlDownloadTest, UnsupportedUrlsFailAtOnce) {
    for (const char* url : {"ftp://127.0.0.1/a.png", "gopher://127.0.0.1/", "garbage", "", "://x",
                            "javascript:alert(1)", "file://otherhost/etc/passwd", "file:relative/path"}) {
        SCOPED_TRACE(url);
        std::string target = m_dir / "never.png";
        auto download = m_service.Start({url, target});
        EXPECT_TRUE(download->Failed());
        // Progress 1 means that the download has ended, not that it succeeded.
        EXPECT_EQ(download->Progress(), 1.0F);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST(CurlHttpsTest, RefusesACertificateThatIsNotTrusted) {
    LocalHttpServer server(LocalHttpServer::Tls::kUntrustedCertificate);
    server.ServeBody("/secret", "must not arrive");
    CurlDownloadService service;

    auto download = service.Start(server.Url("/secret"));
    PumpUntilDone(service, *download);

    EXPECT_TRUE(download->Failed());
    EXPECT_THAT(download->ErrorText(), HasSubstr("certificate"));
    EXPECT_THAT(download->Body(), IsEmpty());
    // The connection is refused during the TLS handshake, before the request itself is sent, so
    // the server has counted none.
    EXPECT_EQ(server.RequestCount("/secret"), 0);
}

// ---------------------------------------------------------------------------------------------------
// http faults

struct FaultCase {
    std::string name;
    std::function<void(LocalHttpServer&, const std::string& path)> serve;
    // A piece of the error text that tells this failure from the others (a 404 for a route that was
    // never set up, say).
    std::string errorPart;
    // 0 when no complete status line and headers arrived.
    long status;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same one
// as FaultCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class CurlFaultTest : public CurlDownloadTest, public ::testing::WithParamInterface<FaultCase> {};

// Starts three downloads of the same faulty path together: over an existing file, to a new file
// and into memory. Pumping for the first moves the others along too, so they may be done by the
// time their turn comes.
TEST_P(CurlFaultTest, EndsAsAnErrorAndWritesNothingAtTheTarget) {
    GetParam().serve(m_server, "/asset.zip");
    std::string cached = m_dir / "cached.zip";
    WriteFile(cached, "cached before");

    auto overCached = m_service.Start({m_server.Url("/asset.zip"), cached});
    auto fresh = m_service.Start({m_server.Url("/asset.zip"), m_dir / "fresh.zip"});
    auto inMemory = m_service.Start(m_server.Url("/asset.zip"));
    for (const Download* download : {overCached.get(), fresh.get(), inMemory.get()}) {
        PumpUntilDone(m_service, *download);
        EXPECT_TRUE(download->Failed());
        EXPECT_THAT(download->ErrorText(), HasSubstr(GetParam().errorPart));
        EXPECT_EQ(download->StatusCode(), GetParam().status);
    }

    EXPECT_EQ(ReadFile(cached), "cached before");
    // Only the file from before remains: no fresh.zip, and no temp file from either download that
    // had a target.
    EXPECT_THAT(FileNames(m_dir), ElementsAre("cached.zip"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CurlFaultTest,
    ::testing::Values(FaultCase{"ErrorStatusWithAnHtmlPage",
                                [](LocalHttpServer& server, const std::string& path) {
                                    server.ServeStatus(
                                        path, 500, "<html><body><h1>500</h1>internal error</body></html>");
                                },
                                "HTTP 500 Internal Server Error", 500},
                      FaultCase{"BodyCutShort",
                                [](LocalHttpServer& server, const std::string& path) {
                                    // Announces 64 KiB and sends 10 KiB. The status is still 200,
                                    // so the status alone cannot tell a caller that the body is
                                    // whole.
                                    server.ServeTruncated(path, 64 * 1024, 10 * 1024);
                                },
                                "transfer closed", 200},
                      FaultCase{"HeadersWithoutTheBody",
                                [](LocalHttpServer& server, const std::string& path) {
                                    // The headers arrive complete and promise 4096 bytes, none of
                                    // which follow. This must not pass for an empty body.
                                    server.ServeTruncated(path, 4096, 0);
                                },
                                "transfer closed", 200},
                      FaultCase{"RedirectToABodyCutShort",
                                [](LocalHttpServer& server, const std::string& path) {
                                    // The expected 200 comes from the second answer, the one
                                    // behind the redirect.
                                    server.ServeRedirect(path, server.Url("/moved.zip"));
                                    server.ServeTruncated("/moved.zip", 8192, 100);
                                },
                                "transfer closed", 200},
                      FaultCase{
                          "DroppedWithoutAnAnswer",
                          [](LocalHttpServer& server, const std::string& path) { server.ServeDropped(path); },
                          "Empty reply", 0},
                      FaultCase{"DroppedMidHeaders",
                                [](LocalHttpServer& server, const std::string& path) {
                                    // Part of the headers arrives here, yet the status stays 0
                                    // because they never end.
                                    server.ServeDropped(path, LocalHttpServer::DropPoint::kMidHeaders);
                                },
                                "before the response headers ended", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(CurlDownloadTest, ProgressRisesOverASlowBody) {
    std::string body = Pattern(8 * 1024);
    m_server.ServeSlowBody("/slow.csv", body, 1024, std::chrono::milliseconds(25));

    auto download = m_service.Start(m_server.Url("/slow.csv"));
    std::vector<float> seen{download->Progress()};
    auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!download->IsDone() && std::chrono::steady_clock::now() < giveUp) {
        m_service.Pump();
        // Keeps only changes. If the 8 pieces of 1 KiB were each seen alone, the list would run 0,
        // 0.125, 0.25 and so on up to 1, nine values; asking for five allows for pieces that
        // arrive together.
        if (download->Progress() != seen.back()) {
            seen.push_back(download->Progress());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_TRUE(download->Text() == body);
    EXPECT_EQ(seen.front(), 0.0F);
    EXPECT_EQ(seen.back(), 1.0F);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Eight pieces apart in time: several of them show up as steps of their own.
    EXPECT_GE(seen.size(), 5U) << ::testing::PrintToString(seen);
}

TEST(CurlDelayedHeadersTest, SucceedWithinTheStallTimeoutAndFailBeyondIt) {
    LocalHttpServer server;
    // 200 ms of silence is well inside the 1 s stall timeout, while the minute of the other route
    // is well beyond it.
    server.ServeDelayedHeaders("/late.csv", "worth the wait", std::chrono::milliseconds(200));
    // Cut short when the server stops at the end of the test.
    server.ServeDelayedHeaders("/too-late.csv", "never seen", std::chrono::minutes(1));
    TempDir dir;
    CurlDownloadService service(CurlDownloadSettings{.stallTimeoutSeconds = 1});

    // Side by side, so that the test waits for the stall timeout only once.
    auto late = service.Start({server.Url("/late.csv"), dir / "late.csv"});
    auto tooLate = service.Start({server.Url("/too-late.csv"), dir / "too-late.csv"});
    PumpUntilDone(service, *late);
    PumpUntilDone(service, *tooLate);

    EXPECT_TRUE(late->Succeeded()) << late->ErrorText();
    EXPECT_EQ(ReadFile(dir / "late.csv"), "worth the wait");
    EXPECT_TRUE(tooLate->Failed());
    EXPECT_THAT(tooLate->ErrorText(), HasSubstr("slow"));
    // No headers had arrived when the timeout struck, hence no status.
    EXPECT_EQ(tooLate->StatusCode(), 0);
    EXPECT_THAT(FileNames(dir), ElementsAre("late.csv"));
}

TEST_F(CurlDownloadTest, AFaultLastsUntilThePathServesSomethingElse) {
    // Folds the outcome and its text into one string, so that a single comparison tells a body
    // from an error that happens to read the same.
    auto fetch = [&] {
        auto download = m_service.Start(m_server.Url("/table.csv"));
        PumpUntilDone(m_service, *download);
        return download->Succeeded() ? "body: " + download->Text() : "error: " + download->ErrorText();
    };

    m_server.ServeDropped("/table.csv");
    EXPECT_THAT(fetch(), HasSubstr("error: "));
    m_server.ServeBody("/table.csv", "a,b\n");
    EXPECT_EQ(fetch(), "body: a,b\n");
    // Setting up a route replaces whatever the path served before, so the fault takes over from
    // the body without a Clear() in between.
    m_server.ServeTruncated("/table.csv", 100, 10);
    EXPECT_THAT(fetch(), HasSubstr("error: "));
    // Clearing leaves the path without a route, which answers 404 like one that was never set up.
    m_server.Clear("/table.csv");
    EXPECT_EQ(fetch(), "error: HTTP 404 Not Found");
}

// ---------------------------------------------------------------------------------------------------
// the directory server

class DirectoryServerTest : public ::testing::Test {
  protected:
    DirectoryServerTest() {
        std::filesystem::create_directories(m_dir.path() / "site/markers/night");
        WriteFile(m_dir / "site/table.csv", "id,name\n1,owl\n");
        WriteFile(m_dir / "site/markers/night/owl.png", Pattern(3000));
        WriteFile(m_dir / "site/clip.MP4", "mp4");
        WriteFile(m_dir / "site/notes.txt", "notes");
        // Lies beside the served directory and not in it. "../secret.txt" therefore leads to a
        // real file, and a refusal cannot be mistaken for a missing one.
        WriteFile(m_dir / "secret.txt", "outside the site");
        m_server.ServeDirectory("/samples", m_dir.path() / "site");
    }

    TempDir m_dir;
    LocalHttpServer m_server;
    CurlDownloadService m_service;
};

TEST_F(DirectoryServerTest, ServesANestedFileByItsRelativePath) {
    // The path on the server and the path of the target are unrelated: only the file name is the
    // same, and cache is created on the way.
    std::string target = m_dir / "cache/owl.png";
    auto download = m_service.Start({m_server.Url("/samples/markers/night/owl.png"), target});
    PumpUntilDone(m_service, *download);

    ASSERT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_TRUE(ReadFile(target) == Pattern(3000));
}

struct RawCase {
    std::string target;
    int status;
    // Header lines the answer must carry.
    std::vector<std::string> headers;
};

TEST_F(DirectoryServerTest, AnswersWithLengthAndTypeOrRefuses) {
    // The table's length is 8 + 6 = 14 bytes. An extension in capitals still finds its type, and
    // .txt gets the general one. Directories answer 404 like missing files, and /samplesextra
    // shows that the prefix has to end at a slash. "%2e" stands for a dot and "%2f" for a slash,
    // so the last two targets climb out of the directory only after decoding, and get the same 403
    // as the plain ones.
    const std::vector<RawCase> cases = {
        {"/samples/table.csv", 200, {"Content-Type: text/csv", "Content-Length: 14"}},
        {"/samples/markers/night/owl.png", 200, {"Content-Type: image/png", "Content-Length: 3000"}},
        {"/samples/clip.MP4", 200, {"Content-Type: video/mp4", "Content-Length: 3"}},
        {"/samples/notes.txt", 200, {"Content-Type: application/octet-stream"}},
        {"/samples/missing.png", 404, {}},
        {"/samples/markers", 404, {}},
        {"/samples/", 404, {}},
        {"/samplesextra/table.csv", 404, {}},
        {"/samples/../secret.txt", 403, {}},
        {"/samples/markers/../../secret.txt", 403, {}},
        {"/samples/%2e%2e/secret.txt", 403, {}},
        {"/samples/markers%2f..%2f..%2fsecret.txt", 403, {}},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.target);
        RawReply reply = RawGet(m_server.port(), c.target);
        EXPECT_EQ(reply.status, c.status);
        for (const std::string& header : c.headers) {
            // The line breaks on both sides match a whole header line; otherwise "Content-Length:
            // 3" would also be found in "Content-Length: 3000".
            EXPECT_THAT(reply.headers, HasSubstr("\r\n" + header + "\r\n"));
        }
        EXPECT_THAT(reply.body, Not(HasSubstr("outside the site")));
    }
}

TEST_F(DirectoryServerTest, DownloadsOfAnEscapingPathFailAndClearEndsTheDirectory) {
    // Asks only for a failure and not for a certain status, because the client may rewrite the
    // dots before sending and the server then sees a different path.
    for (const char* path : {"/samples/../secret.txt", "/samples/%2E%2E/secret.txt"}) {
        SCOPED_TRACE(path);
        std::string target = m_dir / "copy.txt";
        auto download = m_service.Start({m_server.Url(path), target});
        PumpUntilDone(m_service, *download);

        EXPECT_TRUE(download->Failed());
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Clear() takes the prefix the directory was mounted under, and a file below it that was
    // served before now answers 404.
    m_server.Clear("/samples");
    EXPECT_EQ(RawGet(m_server.port(), "/samples/table.csv").status, 404);
}

// ---------------------------------------------------------------------------------------------------
// file://

class FileUrlTest : public ::testing::Test {
  protected:
    // The directory's path is absolute, so the result has three slashes after the colon. The name
    // goes in as it is: a test that needs an escape writes it itself.
    std::string FileUrl(const std::string& name) const { return "file://" + (m_dir / name); }

    TempDir m_dir;
    // Small chunks make a file of a few kilobytes take several pumps, so its progress can be
    // checked exactly.
    CurlDownloadService m_service{CurlDownloadSettings{.fileChunkSize = 4096}};
};

TEST_F(FileUrlTest, ReadsOneChunkPerPump) {
    std::string content = Pattern(10 * 1024);
    WriteFile(m_dir / "marker.png", content);

    auto download = m_service.Start(FileUrl("marker.png"));
    std::vector<float> progress{download->Progress()};
    std::vector<bool> done{download->IsDone()};
    // The 10240 bytes go in chunks of 4096: 4096 / 10240 = 0.4 after one pump, 0.8 after two, and
    // the last 2048 bytes bring it to 1. The pump that reads the last chunk also finishes the
    // download; no extra one is needed to notice the end.
    for (int pump = 0; pump < 3; ++pump) {
        m_service.Pump();
        progress.push_back(download->Progress());
        done.push_back(download->IsDone());
    }

    EXPECT_THAT(progress, ElementsAre(0.0F, 0.4F, 0.8F, 1.0F));
    EXPECT_THAT(done, ElementsAre(false, false, false, true));
    EXPECT_TRUE(download->Succeeded());
    // A file has no HTTP status, so success has to be read from Succeeded() and not from the code.
    EXPECT_EQ(download->StatusCode(), 0);
    EXPECT_TRUE(download->Text() == content);
}

TEST_F(FileUrlTest, EmptyFileSucceedsAtTheFirstPump) {
    // There is no chunk to read and no size to divide by, yet the download stays open until a
    // pump, like any other file.
    WriteFile(m_dir / "empty.csv", "");
    auto download = m_service.Start(FileUrl("empty.csv"));
    EXPECT_FALSE(download->IsDone());
    m_service.Pump();
    EXPECT_TRUE(download->Succeeded());
    EXPECT_THAT(download->Body(), IsEmpty());
}

TEST_F(FileUrlTest, MissingFileFailsAtOnce) {
    std::string path = m_dir / "gone.mp4";
    auto download = m_service.Start("file://" + path);
    EXPECT_TRUE(download->Failed());
    EXPECT_EQ(download->ErrorText(), "file not found: " + path);
}

TEST_F(FileUrlTest, WhatIsNotARegularFileFailsAtOnceWithoutWaiting) {
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);  // opening it for reading would wait for a writer
    // A pipe, an endless device and a directory: each exists, so a check for existence would let
    // them through. The refusal comes from Start(), before a pump could block or read without end.
    for (const std::string& path : {m_dir / "fifo", std::string("/dev/zero"), m_dir.str()}) {
        SCOPED_TRACE(path);
        auto download = m_service.Start("file://" + path);
        EXPECT_TRUE(download->Failed());
        EXPECT_EQ(download->ErrorText(), "cannot read " + path + ": not a regular file");
    }
}

TEST_F(FileUrlTest, DecodesPercentEscapesInThePath) {
    // The name has a space and a "#", which a URL has to carry as %20 and %23; a bare "#" would
    // begin a fragment and cut the path short.
    WriteFile(m_dir / "a b#1.png", "spaced");
    auto download = m_service.Start(FileUrl("a%20b%231.png"));
    PumpUntilDone(m_service, *download);
    EXPECT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_EQ(download->Text(), "spaced");
}

TEST(FileUrlLimitTest, AFileOverItsKindsCapFailsAtOnce) {
    TempDir dir;
    std::ofstream(dir / "big.mp4") << Pattern(5000);
    CurlDownloadSettings settings;
    // One byte below the file's 5000. The size is known before reading, so the failure comes from
    // Start() and not even a temp file is made.
    settings.limits.For(DownloadKind::Video).maxBytes = 4999;
    CurlDownloadService service(settings);
    // FileUrl here is the free function, which takes a full path, and not the fixture's member,
    // which takes a name.
    auto download =
        service.Start(DownloadRequest{FileUrl(dir / "big.mp4"), dir / "copy.mp4", DownloadKind::Video});
    ASSERT_TRUE(download->Failed());
    EXPECT_THAT(download->ErrorText(), HasSubstr("5000 bytes, over the 4999-byte limit for video"));
    EXPECT_THAT(FileNames(dir), ElementsAre("big.mp4"));
}

TEST_F(FileUrlTest, CopiesIntoTheTargetOnlyWhenComplete) {
    WriteFile(m_dir / "source.mp3", Pattern(9000));
    std::string target = m_dir / "copy.mp3";
    WriteFile(target, "old");

    auto download = m_service.Start({FileUrl("source.mp3"), target});
    // One pump copies 4096 of the 9000 bytes. The old target must still be whole at this point,
    // and the directory holds the source, the target and the temp file.
    m_service.Pump();
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(FileNames(m_dir).size(), 3U) << "the copy goes into a temp file beside the target";
    PumpUntilDone(m_service, *download);

    EXPECT_TRUE(download->Succeeded()) << download->ErrorText();
    EXPECT_EQ(ReadFile(target), Pattern(9000));
    EXPECT_THAT(download->Body(), IsEmpty());
    EXPECT_THAT(FileNames(m_dir), ElementsAre("copy.mp3", "source.mp3"));
}

TEST_F(FileUrlTest, DestroyingARunningCopyLeavesNoTempFile) {
    WriteFile(m_dir / "source.mp3", Pattern(9000));
    std::string target = m_dir / "copy.mp3";

    auto download = m_service.Start({FileUrl("source.mp3"), target});
    // One pump out of the three that the copy needs, so it is destroyed with its temp file partly
    // written.
    m_service.Pump();
    download.reset();
    m_service.Pump();

    EXPECT_THAT(FileNames(m_dir), ElementsAre("source.mp3"));
}

struct FileUrlCase {
    std::string url;
    std::string path;  // empty: refused
};

TEST(FileUrlToPathTest, AcceptsOnlyLocalAbsoluteFormsAndDecodesThem) {
    // Scheme and host match in any case, and the host must be localhost as a whole, so
    // "localhostile" is refused. Escapes turn into bytes, "%2f" into a slash and "%C3%A9" into two
    // UTF-8 bytes, while incomplete ones such as "%4" stay as written. A zero byte is refused,
    // escaped or raw, because C file functions would end the path there; the raw one needs an
    // explicit length, or the string would stop before it.
    const std::vector<FileUrlCase> cases = {
        {"file:///tmp/a%20b.png", "/tmp/a b.png"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"FILE://LocalHost/tmp/x.png", "/tmp/x.png"},
        {"file:///data/a%2fb%C3%A9", "/data/a/b\xC3\xA9"},
        {"file:///data/100%", "/data/100%"},
        {"file:///data/%zz%4", "/data/%zz%4"},
        {"file:///", "/"},
        {"file://otherhost/tmp/x.png", ""},
        {"file://localhostile/x", ""},
        {"file:tmp/x.png", ""},
        {"file://", ""},
        {"file:///tmp/a%00b", ""},
        {std::string("file:///etc/passwd\0.png", 24), ""},
        {"http://host/x", ""},
    };
    for (const FileUrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        auto path = FileUrlToPath(c.url);
        if (c.path.empty()) {
            EXPECT_FALSE(path.ok());
        } else {
            ASSERT_TRUE(path.ok()) << path.error();
            EXPECT_EQ(*path, c.path);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// the scripted double

TEST(SimDownloadServiceTest, PlaysTheScriptStepByStep) {
    SimDownloadService service;
    SimResponse response = SimResponse::Text("a,b\n");
    // The third pump completes the download. The two steps are the progress after the first and
    // the second, and completion itself supplies the final 1.
    response.pumpsUntilDone = 3;
    response.progressSteps = {0.25F, 0.5F};
    service.Script("https://sheets.test/markers", response);

    auto download = service.Start("https://sheets.test/markers");
    std::vector<float> progress{download->Progress()};
    std::vector<std::string> texts{download->Text()};
    for (int pump = 0; pump < 3; ++pump) {
        service.Pump();
        progress.push_back(download->Progress());
        texts.push_back(download->Text());
    }

    EXPECT_THAT(progress, ElementsAre(0.0F, 0.25F, 0.5F, 1.0F));
    // The text is empty until the download is done, so code under test cannot read a scripted body
    // early.
    EXPECT_THAT(texts, ElementsAre("", "", "", "a,b\n"));
    EXPECT_TRUE(download->Succeeded());
    EXPECT_EQ(download->StatusCode(), 200);
    EXPECT_THAT(service.StartedUrls(), ElementsAre("https://sheets.test/markers"));
    EXPECT_THAT(service.UnscriptedUrls(), IsEmpty());
}

TEST(SimDownloadServiceTest, UnscriptedUrlFailsLoudly) {
    SimDownloadService service;
    std::vector<std::string> reported;
    // The hook runs during Start(), so a test can react to an unexpected URL at the point where it
    // is requested. The service keeps its own list as well.
    service.SetUnscriptedHook([&](const std::string& url) { reported.push_back(url); });

    auto download = service.Start("https://nowhere.test/a.png");

    EXPECT_TRUE(download->Failed());
    EXPECT_EQ(download->ErrorText(), "unscripted URL: https://nowhere.test/a.png");
    EXPECT_THAT(service.UnscriptedUrls(), ElementsAre("https://nowhere.test/a.png"));
    EXPECT_THAT(reported, ElementsAre("https://nowhere.test/a.png"));
}

TEST(SimDownloadServiceTest, WritesTheTargetOnlyOnSuccess) {
    TempDir dir;
    SimDownloadService service;
    service.Script("https://cdn.test/ok.mp3", SimResponse::Text("sound"));
    // A scripted error status fails the download although it has a body, and its text is just
    // "HTTP 404", without the reason phrase that the curl service adds.
    service.Script("https://cdn.test/missing.mp3", SimResponse::Text("error page", 404));
    service.Script("https://cdn.test/broken.mp3", SimResponse::Failure("connection reset"));

    auto ok = service.Start({"https://cdn.test/ok.mp3", dir / "ok.mp3"});
    auto missing = service.Start({"https://cdn.test/missing.mp3", dir / "missing.mp3"});
    auto broken = service.Start({"https://cdn.test/broken.mp3", dir / "broken.mp3"});
    // One pump is enough for all three, as none of the scripts asks for more.
    service.Pump();

    EXPECT_TRUE(ok->Succeeded());
    EXPECT_THAT(ok->Body(), IsEmpty());
    EXPECT_EQ(missing->ErrorText(), "HTTP 404");
    EXPECT_EQ(broken->ErrorText(), "connection reset");
    EXPECT_THAT(FileNames(dir), ElementsAre("ok.mp3"));
    EXPECT_EQ(ReadFile(dir / "ok.mp3"), "sound");
}

TEST(SimDownloadServiceTest, RecordsDownloadsAbandonedWhileRunning) {
    SimDownloadService service;
    SimResponse slow = SimResponse::Text("video");
    // Five pumps are needed and only one is made before the reset, so the download is certain to
    // be running when it is destroyed.
    slow.pumpsUntilDone = 5;
    service.Script("https://cdn.test/v.mp4", slow);

    auto download = service.Start("https://cdn.test/v.mp4");
    service.Pump();
    EXPECT_EQ(service.RunningCount(), 1U);
    download.reset();
    service.Pump();

    // The abandoned download no longer counts as running, and its URL is kept, so a test can check
    // that code under test dropped a transfer it no longer wanted.
    EXPECT_EQ(service.RunningCount(), 0U);
    EXPECT_THAT(service.AbandonedUrls(), ElementsAre("https://cdn.test/v.mp4"));
}

}  // namespace
}  // namespace sheetlens
