// The browser services' own logic, run under Node (the preset's emulator): the download service on a
// scripted fetch transport (limits, time-outs, status errors and their texts, atomic target files,
// conditional requests), the network gate, the storage copy schedule, and the services installed on
// the page's in-memory file system. Exits non-zero on the first wrong result, printing what it saw.

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/portable/network/network_gated_downloads.h"
#include "platform/switchable_network.h"
#include "platform/web/audio/web_audio.h"
#include "platform/web/downloads/fetch_download_service.h"
#include "platform/web/storage/storage_sync_schedule.h"
#include "platform/web/video/browser_video_player.h"
#include "platform/web/web_services.h"
#include "web_check.h"

namespace sheetlens {
namespace {

// Events the test queues, handed over at the next Pump as the browser's glue does.
struct ScriptedTransport final : FetchTransport {
    // One recorded call of Start, kept so that a test can read what the service sent, such as the
    // validator after its filtering.
    struct Started {
        int id;
        std::string url, ifNoneMatch, ifModifiedSince;
    };
    std::vector<Started> started;
    std::vector<int> cancelled;
    // The sink is known only when Drain is called, so an event is stored as a closure that takes
    // it as an argument.
    std::deque<std::function<void(FetchSink&)>> events;

    // Records the request and answers nothing: a transfer stays open until the test queues its
    // events and pumps the service.
    void Start(int id, const std::string& url, const std::string& ifNoneMatch,
               const std::string& ifModifiedSince) override {
        started.push_back({id, url, ifNoneMatch, ifModifiedSince});
    }
    void Cancel(int id) override { cancelled.push_back(id); }
    // The event is moved out and popped before it runs, so a handler that causes another event to
    // be queued can't disturb the closure being executed. An event added that way is delivered in
    // the same call, because the loop tests the queue again.
    void Drain(FetchSink& sink) override {
        while (!events.empty()) {
            auto event = std::move(events.front());
            events.pop_front();
            event(sink);
        }
    }

    // The id of the newest transfer, or 0 before the first one. The helpers below address their
    // events to it.
    int Last() const { return started.empty() ? 0 : started.back().id; }
    // The id is bound when the event is queued, not when it is delivered, so events stay with
    // their transfer even if another starts before the next Pump. The tests pass a length of -1
    // for a body whose size isn't announced.
    void Headers(long status, double length, std::string reason = "", std::string etag = "") {
        FetchHeaders headers{status, length, std::move(reason), std::move(etag), ""};
        events.push_back([id = Last(), headers](FetchSink& sink) { sink.OnHeaders(id, headers); });
    }
    // The closure owns the bytes and the sink gets only a view of them, which ends when Drain
    // drops the event. A receiver that needs them longer has to copy them.
    void Chunk(std::string bytes) {
        events.push_back([id = Last(), bytes = std::move(bytes)](FetchSink& sink) {
            sink.OnChunk(id, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        });
    }
    // An empty error is a transfer that ended without a transport failure; a text is the failure
    // the download should report.
    void End(std::string error = "") {
        events.push_back([id = Last(), error = std::move(error)](FetchSink& sink) { sink.OnEnd(id, error); });
    }
    bool WasCancelled(int id) const {
        for (int each : cancelled) {
            if (each == id) {
                return true;
            }
        }
        return false;
    }
};

// A download service on a clock the test moves by hand. The service holds callbacks that capture
// this object's address, so a fixture must stay where it was built. It is declared last and
// therefore destroyed first, while the clock and the counter its callbacks use still exist.
struct Fixture {
    double now = 100;
    int filesWritten = 0;
    ScriptedTransport* transport = nullptr;
    std::unique_ptr<FetchDownloadService> service;

    explicit Fixture(FetchDownloadSettings settings = {}) {
        auto scripted = std::make_unique<ScriptedTransport>();
        // Taken before the move below: the service then owns the transport, and this pointer is
        // good for as long as the service lives.
        transport = scripted.get();
        // The clock callback reads the field at every call, so changing now takes effect at the
        // service's next look at the time.
        service = std::make_unique<FetchDownloadService>(
            settings, std::move(scripted), [this] { return now; }, [this] { ++filesWritten; });
    }
};

// A file that can't be opened gives an empty string, the same as an empty file, so callers compare
// with text that isn't empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream is closed at the end of its statement, so the
// text can be read back as soon as this returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Counts the direct entries, so a temp file left beside a target shows up as 2 instead of 1. The
// directory must exist, or the iterator throws.
int FilesIn(const std::string& directory) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

void BodiesAndStatus() {
    Fixture f;
    auto download = f.service->Start("https://sheet.example/t.csv", DownloadKind::Table);
    // Announces 10 bytes, of which 5 arrive before the first Pump: progress is 5 / 10, which a
    // float holds exactly, so the comparison with == is sound. The validator carries a line break
    // that could start a second header if it were sent back.
    f.transport->Headers(200, 10, "OK", "\"v1\"\r\nX-Injected: 1");
    f.transport->Chunk("hello");
    f.service->Pump();
    Check(!download->IsDone() && download->Progress() == 0.5F, "a body half received is half done");
    f.transport->Chunk("world");
    f.transport->End();
    f.service->Pump();
    Check(download->Succeeded() && download->Text() == "helloworld" && download->StatusCode() == 200,
          "a 200 answer's body is the download's text");
    // Only the carriage return and line feed drop out; the space is printable and stays, so the
    // two pieces end up joined on one line.
    CheckEqual(download->ETag(), "\"v1\"X-Injected: 1", "a validator keeps printable ASCII only");

    struct StatusCase {
        long status;
        const char* reason;
        const char* error;
    };
    // 304 counts as an error here because the request carried no validator; TargetFiles covers the
    // conditional case. An empty reason must not leave a space after the number.
    for (const StatusCase& c :
         {StatusCase{404, "Not Found", "HTTP 404 Not Found"}, StatusCase{500, "", "HTTP 500"},
          StatusCase{304, "Not Modified", "HTTP 304 Not Modified"}}) {
        auto failing = f.service->Start("https://sheet.example/missing", DownloadKind::Picture);
        f.transport->Headers(c.status, 9, c.reason);
        // The page and the end are delivered in the same Pump as the headers, so they reach the
        // service after the status has already decided the result.
        f.transport->Chunk("error page");
        f.transport->End();
        f.service->Pump();
        CheckEqual(failing->ErrorText(), c.error, "status " + std::to_string(c.status));
        Check(failing->Body().empty() && failing->StatusCode() == c.status &&
                  f.transport->WasCancelled(f.transport->Last()),
              "an error status keeps no body and stops the transfer");
    }

    auto refused = f.service->Start("https://down.example/");
    f.transport->End("Failed to fetch");
    f.service->Pump();
    CheckEqual(refused->ErrorText(), "Failed to fetch", "a transport error is the download's error");
    auto cut = f.service->Start("https://down.example/");
    // Ends without an error text and without headers: a clean end alone doesn't make a success.
    f.transport->End();
    f.service->Pump();
    CheckEqual(cut->ErrorText(), "the connection closed before the response headers ended", "no headers");

    // These errors are there without a Pump, since the URL is turned down in Start itself.
    CheckEqual(f.service->Start("ftp://files.example/x")->ErrorText(),
               "unsupported URL scheme ftp: ftp://files.example/x", "another scheme");
    CheckEqual(f.service->Start("nothing")->ErrorText(), "not a URL: nothing", "no scheme");

    const int before = f.transport->Last();
    auto abandoned = f.service->Start("https://sheet.example/big");
    Check(f.transport->Last() == before + 1, "an http download starts a transfer");
    // The handle owns the transfer: dropping it must reach Cancel at once, which is why no Pump
    // comes before the check.
    abandoned.reset();
    Check(f.transport->WasCancelled(before + 1), "destroying a running download aborts its transfer");
    // Last still gives the abandoned id, so this chunk is addressed to a download that no longer
    // exists.
    f.transport->Chunk("late");
    f.service->Pump();
    // Passes by being reached: what is tested is that the Pump above returns.
    Check(true, "events of an abandoned transfer are ignored");
}

void Limits() {
    FetchDownloadSettings settings;
    // Small numbers that let each limit be hit by itself: 8 bytes in all, 4 bytes per second over
    // a 10 s window, and 25 s for the whole transfer.
    settings.limits.For(DownloadKind::Table) = {
        .maxBytes = 8, .minBytesPerSecond = 4, .rateWindowSeconds = 10, .timeLimitSeconds = 25};
    settings.stallTimeoutSeconds = 5;
    Fixture f(settings);

    auto announced = f.service->Start("https://sheet.example/a", DownloadKind::Table);
    // 9 announced bytes against a cap of 8 fail on the headers alone; no chunk is queued.
    f.transport->Headers(200, 9);
    f.service->Pump();
    CheckEqual(announced->ErrorText(), "the body is over the 8-byte limit for tables",
               "an announced length over the cap");

    auto unannounced = f.service->Start("https://sheet.example/b", DownloadKind::Table);
    // With no announced length the cap has to be checked as bytes arrive: 5 fit, 5 + 4 = 9 don't.
    f.transport->Headers(200, -1);
    f.transport->Chunk("12345");
    f.transport->Chunk("6789");
    f.service->Pump();
    CheckEqual(unannounced->ErrorText(), "the body is over the 8-byte limit for tables",
               "a body growing over the cap");
    Check(unannounced->Body().empty(), "a body over the cap is dropped");

    auto silent = f.service->Start("https://slow.example/", DownloadKind::Table);
    // The two steps stand on either side of the 5 s stall time-out: 4.9 s still waits, 4.9 + 0.1
    // fails.
    f.now += 4.9;
    f.service->Pump();
    Check(!silent->IsDone(), "a connection within the stall time-out waits");
    f.now += 0.1;
    f.service->Pump();
    CheckEqual(silent->ErrorText(),
               "slower than 4 bytes/s over 5 s, the minimum for tables (0 bytes received)",
               "no answer within the stall time-out");

    auto trickle = f.service->Start("https://slow.example/", DownloadKind::Table);
    f.transport->Headers(200, -1);
    f.transport->Chunk("ab");
    // The clock moves before the Pump that delivers the headers and the 2 bytes. 2 bytes in 5 s
    // are 0.4 bytes per second, below the minimum of 4.
    f.now += 5;
    f.service->Pump();
    CheckEqual(trickle->ErrorText(),
               "slower than 4 bytes/s over 5 s, the minimum for tables (2 bytes received)",
               "a trickle below the minimum rate over the window");

    // A cap of 0 means no cap here, or the 100 bytes below would fail on size first. The first
    // fixture took its settings by value and keeps the cap of 8.
    settings.limits.For(DownloadKind::Table).maxBytes = 0;
    Fixture g(settings);
    auto steady = g.service->Start("https://slow.example/", DownloadKind::Table);
    g.transport->Headers(200, -1);
    // 20 bytes every 5 s is exactly the minimum of 4 bytes per second, so the rate check stays
    // quiet. The fifth step reaches 5 * 5 = 25 s with 5 * 20 = 100 bytes, and only the time limit
    // can end the transfer.
    for (int step = 0; step < 5; ++step) {
        g.transport->Chunk(std::string(20, 'x'));
        g.now += 5;
        g.service->Pump();
    }
    CheckEqual(steady->ErrorText(), "took longer than 25 s, the limit for tables (100 bytes received)",
               "a transfer past the time limit of its kind");
}

void TargetFiles() {
    const std::string directory = "/tmp/web-services-test/targets";
    const std::string target = directory + "/marker.png";
    // Gives the target known old bytes and makes it the only file in the directory, which the
    // counts below rely on.
    WriteFile(target, "old");
    Fixture f;

    DownloadRequest request{"https://sheet.example/m.png", target, DownloadKind::Picture};
    auto failing = f.service->Start(request);
    f.transport->Headers(200, 8);
    f.transport->Chunk("new");
    // The transfer breaks after 3 of 8 announced bytes, when there is already something to clean
    // up.
    f.transport->End("network error");
    f.service->Pump();
    Check(failing->Failed() && ReadFile(target) == "old" && FilesIn(directory) == 1,
          "a failed download leaves the target as it was and no temp file");

    auto succeeding = f.service->Start(request);
    f.transport->Headers(200, 3);
    f.transport->Chunk("new");
    // Delivers the whole body but not its end, the moment at which a service writing straight to
    // the target would already show the new bytes.
    f.service->Pump();
    Check(ReadFile(target) == "old", "the target keeps its old bytes while the new ones arrive");
    f.transport->End();
    f.service->Pump();
    // Body is empty because the bytes went to the file. The count of 1 also shows that the failed
    // download before this one reported no write.
    Check(succeeding->Succeeded() && succeeding->Body().empty() && ReadFile(target) == "new" &&
              FilesIn(directory) == 1 && f.filesWritten == 1,
          "a finished download is renamed over its target and reported written");

    // The request is reused with a validator, which turns the 304 below from an error into an
    // answer. The trailing line feed must not be sent.
    request.ifNoneMatch = "\"v2\"\n";
    auto conditional = f.service->Start(request);
    CheckEqual(f.transport->started.back().ifNoneMatch, "\"v2\"", "the validator sent is printable ASCII");
    f.transport->Headers(304, -1, "Not Modified");
    f.transport->End();
    f.service->Pump();
    Check(conditional->NotModified() && ReadFile(target) == "new" && FilesIn(directory) == 1 &&
              f.filesWritten == 1,
          "304 to a conditional request: done, no error, the target untouched");

    WriteFile("/tmp/web-services-test/local.csv", "a,b\n");
    // The third slash begins the absolute path. No transport event is queued, so the text can only
    // come from the file.
    auto local = f.service->Start("file:///tmp/web-services-test/local.csv", DownloadKind::Table);
    f.service->Pump();
    Check(local->Succeeded() && local->Text() == "a,b\n", "file:// reads the page's file system");
}

void NetworkGate() {
    auto scripted = std::make_unique<ScriptedTransport>();
    ScriptedTransport* transport = scripted.get();
    double now = 0;
    // Reports a working network, so only Force(false) can make the program offline: the switch has
    // to win over the real state.
    struct Online final : Network {
        bool IsReachable() const override { return true; }
    };
    SwitchableNetwork network(std::make_unique<Online>());
    network.Force(false);
    // The clock is captured by reference and declared before this object, so it outlives the
    // service that reads it.
    NetworkGatedDownloads gated(std::make_unique<FetchDownloadService>(
                                    FetchDownloadSettings{}, std::move(scripted), [&now] { return now; }),
                                network);
    WriteFile("/tmp/web-services-test/offline.csv", "x\n");
    auto remote = gated.Start(DownloadRequest{"https://sheet.example/t.csv", {}});
    auto local = gated.Start(DownloadRequest{"file:///tmp/web-services-test/offline.csv", {}});
    gated.Pump();
    CheckEqual(remote->ErrorText(), "network unreachable", "offline: an http download fails at once");
    // An empty started list proves that the request was stopped before it reached the transport,
    // not merely failed afterwards.
    Check(transport->started.empty() && local->Succeeded(),
          "offline: nothing goes out, local files are read");
}

void SyncSchedule() {
    // The quiet span is 1 s. Times are passed in as arguments, so the test needs no clock.
    StorageSyncSchedule schedule(1.0);
    Check(!schedule.DueAt() && !schedule.Begin(0), "nothing written: no copy");
    schedule.NoteWrite(10);
    // The second write moves the due time from 10 + 1 = 11 to 10.5 + 1 = 11.5.
    schedule.NoteWrite(10.5);
    Check(schedule.DueAt() == 11.5 && !schedule.Begin(11.4),
          "a burst of writes waits one quiet span after the last");
    Check(schedule.Begin(11.5) && schedule.Running() && !schedule.DueAt(), "then one copy runs");
    // Noted while the copy runs, which may have missed it, so it must survive Finished. Its due
    // time is counted from the write, 11.6 + 1 = 12.6, not from the end of the copy at 11.7.
    schedule.NoteWrite(11.6);
    Check(!schedule.Begin(20), "never two copies at a time");
    schedule.Finished(11.7, true);
    Check(schedule.DueAt() == 12.6, "a write during a copy asks for another after it");
    // Brings the copy forward from 12.6 to now, as a hidden page may not live through the quiet
    // span.
    schedule.NotePageHidden(11.7);
    Check(schedule.Begin(11.7), "hiding the page makes the copy due at once");
    // A failure keeps the data dirty and starts a new span from the time it is reported: 12 + 1 =
    // 13.
    schedule.Finished(12, false);
    Check(schedule.Dirty() && schedule.DueAt() == 13, "a failed copy is tried again after a quiet span");
    Check(schedule.Begin(13), "and runs then");
    schedule.Finished(13.2, true);
    Check(!schedule.DueAt(), "after a good copy nothing waits");
    schedule.NotePageHidden(20);
    Check(schedule.Begin(20), "hiding the page copies also when no write was noted");
    // The request is refused while a copy runs but remembered, and is due as soon as that copy
    // finishes, without a quiet span.
    schedule.NotePageHidden(20.1);
    Check(!schedule.Begin(20.1), "but not while a copy runs");
    schedule.Finished(20.2, true);
    Check(schedule.Begin(20.2), "it runs after it");
}

void AudioContainers() {
    struct Case {
        std::string bytes;
        bool audio;
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals; a plain literal would be cut at the
    // first one. The ftyp literal is split because the f would otherwise be read as another hex
    // digit of \x20. RIFF alone isn't enough: the WAVE and AVI cases differ only from byte 8 on.
    const std::vector<Case> cases = {
        {"RIFF\x24\0\0\0WAVEfmt "s, true},
        {"OggS\0\x02"s, true},
        {"ID3\x04"s, true},
        {"\xFF\xFB\x90\x64"s, true},
        {"fLaC\0"s, true},
        {"\0\0\0\x20"
         "ftypM4A "s,
         true},
        {"\x1A\x45\xDF\xA3"s, true},
        {"RIFF\x24\0\0\0AVI LIST"s, false},
        {"<html>"s, false},
        {"\x89PNG\r\n"s, false},
        {""s, false},
    };
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                                  c.bytes.size());
        // substr(0, 4) is valid for the empty case too. The printed label stops at a zero byte, so
        // the ftyp case shows nothing after the colon, like the empty one.
        Check(LooksLikeBrowserAudio(bytes) == c.audio, "audio container sniff: " + c.bytes.substr(0, 4));
    }
}

void Video() {
    // Two pixels of picture (red, blue) beside their mask (grey 200, grey 10), one row.
    const std::vector<std::uint8_t> packed = {255, 0,   0,   255, 0,  0,  255, 255,
                                              200, 200, 200, 255, 10, 10, 10,  255};
    Image unpacked;
    // 4 is the width of the packed frame, so the result is 2 wide. The first pixel takes alpha 200
    // from the third, the second takes 10 from the fourth; the packed frame's own alpha of 255 is
    // not used.
    UnpackAlpha(packed, 4, 1, unpacked);
    Check(unpacked.width == 2 && unpacked.height == 1 &&
              unpacked.pixels == std::vector<std::uint8_t>{255, 0, 0, 200, 0, 0, 255, 10},
          "a packed-alpha frame keeps its left half with the right half's grey as alpha");

    BrowserVideoPlayer player(BrowserVideoSettings{});
    std::vector<std::string> errors;
    // Set before Load, so an error reported too early would be caught by the next check.
    player.SetErrorHandler([&errors](const std::string& error) { errors.push_back(error); });
    player.Load("https://videos.example/clip.mp4");
    Check(errors.empty(), "a failure to open is reported from Update, not from Load");
    player.Update(0);
    // The second Update shows that the same error isn't reported again.
    player.Update(1);
    Check(errors.size() == 1 && player.ErrorText() == errors.front() && player.FrameWidth() == 0 &&
              errors.front().starts_with(
                  "only local files are played, not \"https://videos.example/clip.mp4\""),
          "a remote link is refused once, with the desktop's text");
    Image frame;
    Check(!player.SwapFrame(frame) && frame.pixels.empty(), "a failed video gives no frame");
}

void InstalledServices() {
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Viewer;
    recipe.dataDirectory = "/tmp/web-services-test/data";
    std::vector<std::string> errors;
    // The line is a view that may end with the call, so it is copied into a string.
    recipe.onError = [&errors](std::string_view line) { errors.emplace_back(line); };
    Platform platform;
    Check(static_cast<bool>(InstallWebServices(platform, recipe)), "the services install");
    Check(platform.files && platform.preferences && platform.downloads && platform.network,
          "files, preferences, downloads and network are there");
    // Check only counts a failure and goes on, so the test has to leave here before the calls
    // below use a null service.
    if (!platform.files || !platform.preferences) {
        return;
    }
    CheckEqual(platform.files->PersistentDataPath(), recipe.dataDirectory,
               "the data directory as the recipe says");
    CheckEqual(platform.files->ProjectDataPath(), recipe.dataDirectory + "/project",
               "the project folder below it");
    platform.preferences->SetInt("version1", 7);
    // The next check reads the file itself, so the value must have been written out by Save and
    // not just be held in memory.
    platform.preferences->Save();
    Check(ReadFile(recipe.dataDirectory + "/preferences.json").find("\"version1\": 7") != std::string::npos,
          "preferences are the desktop's preferences.json");
    // Nothing in this test creates the project folder, so success also shows that the services
    // provide it.
    const bool written =
        static_cast<bool>(platform.files->WriteText(recipe.dataDirectory + "/project/a.txt", "a"));
    const Result<std::string> read = platform.files->ReadText(recipe.dataDirectory + "/project/a.txt");
    Check(written && read && *read == "a", "files are written and read back");
    // The last link has an accepted scheme and is refused for its line feed, so the scheme alone
    // doesn't decide.
    Check(platform.urlOpener && !platform.urlOpener->Open("file:///etc/passwd") &&
              !platform.urlOpener->Open("javascript:alert(1)") &&
              !platform.urlOpener->Open("https://a.example/\n"),
          "links other than http, https and mailto are refused");
    Check(platform.device && platform.device->HasPermission("android.permission.CAMERA") &&
              !platform.device->DescribePermissionDevice("android.permission.CAMERA"),
          "the camera permission is the browser's to ask");
    // Comes after the refused links on purpose: turning one down must not count as an error of the
    // platform.
    Check(errors.empty(), "no error lines");
    if (platform.videoLinkResolver) {
        VideoLinkResolver& resolver = *platform.videoLinkResolver;
        // The request is read without any pump or wait, so its failure has to be complete when it
        // is returned.
        const std::unique_ptr<VideoLinkRequest> fetch = resolver.FetchStreams("https://youtu.be/abc123");
        Check(resolver.IsValidLink("https://www.youtube.com/watch?v=abc123") &&
                  !resolver.IsValidLink("https://videos.example/clip.mp4") && fetch->Failed() &&
                  fetch->Streams().empty() && fetch->ErrorText() == resolver.Unavailable() &&
                  resolver.Unavailable().starts_with("Video-hosting links need the desktop viewer's"),
              "video-hosting links are taken and answered at once: they need the desktop's resolver");
    } else {
        Check(false, "a video link resolver is installed");
    }

    // A copy of the recipe with the same data directory, so only the identity differs from the
    // installation above.
    PlatformRecipe named = recipe;
    named.identity = "Android";
    Platform android;
    Check(InstallWebServices(android, named) && android.device &&
              android.device->CurrentPlatform() == RuntimePlatform::Android,
          "the platform the settings name");
    named.identity = "Amiga";
    Platform unknown;
    const Status refused = InstallWebServices(unknown, named);
    // The error is read only on failure, as a success holds none. An install that wrongly
    // succeeded gives an empty string, which fails the comparison.
    CheckEqual(refused ? std::string() : refused.error(), "settings: unknown platform 'Amiga'",
               "an unknown platform");
}

}  // namespace
}  // namespace sheetlens

int main() {
    // A failed check doesn't stop the run: the functions go on one after another, and one run
    // lists the failures of all of them.
    sheetlens::BodiesAndStatus();
    sheetlens::Limits();
    sheetlens::TargetFiles();
    sheetlens::NetworkGate();
    sheetlens::SyncSchedule();
    sheetlens::AudioContainers();
    sheetlens::Video();
    sheetlens::InstalledServices();
    std::printf("%d failures\n", sheetlens::g_failures);
    // The count isn't returned itself, because an exit status is commonly cut to 8 bits and 256
    // failures would then read as 0.
    return sheetlens::g_failures == 0 ? 0 : 1;
}
