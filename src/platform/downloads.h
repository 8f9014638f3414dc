#pragma once

// Download objects. A transfer advances only when the service is pumped, which the main loop does once
// per frame: there are no threads behind these objects.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sheetlens {

// One transfer. Destroying it abandons the transfer and releases everything it holds; a file target is
// then left as it was before the download started.
class Download {
  public:
    virtual ~Download() = default;

    virtual const std::string& Url() const = 0;
    virtual bool IsDone() const = 0;
    // 0 to 1; 1 once done. Without a known length it stays at 0 until done.
    virtual float Progress() const = 0;
    // Empty while running and after success. A transport error, a refused URL or a non-2xx status is an
    // error; the text then names the status ("HTTP 404").
    virtual const std::string& ErrorText() const = 0;
    // The HTTP status, or 0 for file:// URLs and transfers that never got an answer.
    virtual long StatusCode() const = 0;
    // The body received so far; empty for downloads that write into a file. A long body may be kept
    // outside memory while it arrives (see DownloadLimitTable::maxInMemoryBytes): it is then empty until
    // done. The bytes stay valid as long as the download.
    virtual std::span<const std::uint8_t> Body() const = 0;
    std::string Text() const {
        auto body = Body();
        return {reinterpret_cast<const char*>(body.data()), body.size()};
    }

    // The answer's validators, for a later conditional request; empty when it sent none.
    virtual const std::string& ETag() const { return NoValidator(); }
    virtual const std::string& LastModified() const { return NoValidator(); }

    bool Succeeded() const { return IsDone() && ErrorText().empty(); }
    bool Failed() const { return IsDone() && !ErrorText().empty(); }
    // The server still holds the version a conditional request named (HTTP 304): done, no body.
    bool NotModified() const { return Succeeded() && StatusCode() == 304; }

  private:
    static const std::string& NoValidator() {
        static const std::string none;
        return none;
    }
};

// A download that could not be started (refused URL, no network): done with its error from the start.
class FailedDownload final : public Download {
  public:
    FailedDownload(std::string url, std::string error) : m_url(std::move(url)), m_error(std::move(error)) {}

    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return true; }
    float Progress() const override { return 1.0F; }
    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return 0; }
    std::span<const std::uint8_t> Body() const override { return {}; }

  private:
    std::string m_url;
    std::string m_error;
};

// What a download brings; the service applies the limits of its kind.
enum class DownloadKind : std::uint8_t { Table, Picture, Audio, Video, Package, Other };
inline constexpr std::size_t kDownloadKindCount = 6;

// A transfer that breaks one of these ends with an error naming the limit, and leaves no file behind.
struct DownloadLimits {
    // Checked against the announced length before the body, and while it arrives.
    std::uint64_t maxBytes = 0;
    // Less than this many bytes per second, averaged over the window, ends a trickle.
    double minBytesPerSecond = 1024;
    double rateWindowSeconds = 30;
    // The whole transfer, connecting included.
    double timeLimitSeconds = 600;
};

// The limits by kind; the app's settings may change each.
struct DownloadLimitTable {
    static constexpr std::uint64_t kMiB = 1024 * 1024;
    // A body without a target file that is longer than this goes to a temp file instead of memory and
    // is mapped from there when complete; 0 keeps every body in memory.
    std::uint64_t maxInMemoryBytes = 4 * kMiB;
    DownloadLimits byKind[kDownloadKindCount] = {
        {.maxBytes = 16 * kMiB, .timeLimitSeconds = 120},    // Table
        {.maxBytes = 32 * kMiB, .timeLimitSeconds = 120},    // Picture
        {.maxBytes = 64 * kMiB, .timeLimitSeconds = 300},    // Audio
        {.maxBytes = 512 * kMiB, .timeLimitSeconds = 1800},  // Video
        {.maxBytes = 512 * kMiB, .timeLimitSeconds = 1800},  // Package
        {.maxBytes = 512 * kMiB, .timeLimitSeconds = 1800},  // Other
    };

    const DownloadLimits& For(DownloadKind kind) const { return byKind[static_cast<std::size_t>(kind)]; }
    DownloadLimits& For(DownloadKind kind) { return byKind[static_cast<std::size_t>(kind)]; }
};

// "tables", "pictures", ... as in log lines and settings.
const char* DownloadKindName(DownloadKind kind);

// The lowercased scheme of `url` ("https"), or empty when it does not start with one.
std::string UrlScheme(std::string_view url);
// A header value as it may go into a request or a log line: printable ASCII only, trimmed, so that no
// line break from a peer's answer (or a caller) can add a header of its own.
std::string PrintableHeaderValue(std::string_view text);

// The error texts every download service gives, so that a failure reads the same on each platform.
// "HTTP 404 Not Found", or "HTTP 404" when the answer had no reason phrase.
std::string HttpStatusErrorText(long status, std::string_view reason);
std::string DownloadOverCapText(std::uint64_t maxBytes, DownloadKind kind);
std::string DownloadTimeLimitText(double limitSeconds, DownloadKind kind, std::uint64_t received);
std::string DownloadTrickleText(long minBytesPerSecond, long windowSeconds, DownloadKind kind,
                                std::uint64_t received);

struct DownloadRequest {
    std::string url;
    // When set, the body goes into this file: written to a temp file beside it and renamed over it only
    // when the download succeeds.
    std::optional<std::string> targetFile;
    DownloadKind kind = DownloadKind::Other;
    // A conditional request: the validators of the copy in hand (ETag, Last-Modified). An answer 304
    // then ends the download without an error and without a body, and a target file keeps what it held.
    std::string ifNoneMatch = {};
    std::string ifModifiedSince = {};
};

class DownloadService {
  public:
    virtual ~DownloadService() = default;

    // Never fails to return an object: a URL that cannot be started gives a download that is already
    // done with an error. The service must outlive the downloads it returns.
    virtual std::unique_ptr<Download> Start(const DownloadRequest& request) = 0;
    std::unique_ptr<Download> Start(std::string url, DownloadKind kind = DownloadKind::Other) {
        return Start(DownloadRequest{std::move(url), {}, kind});
    }

    // Advances every transfer by one step. Called once per frame by the main loop.
    virtual void Pump() = 0;
};

}  // namespace sheetlens
