#include "platform/web/downloads/fetch_download_service.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/partial_file.h"
#include "platform/portable/file_reader/download_body.h"

namespace sheetlens {
namespace {

constexpr long kNotModified = 304;

bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

// The browser's file system is memory already: a body moved to a temp file there would only be copied.
BodyKeeping BodiesInMemory() {
    return BodyKeeping{0, ""};
}

}  // namespace

// One fetch() transfer. The service feeds it the transport's events and the clock at Pump; the
// transfer is cancelled in the browser when the object goes before it ends.
class FetchDownloadService::HttpDownload final : public Download {
  public:
    HttpDownload(FetchDownloadService& service, int id, const DownloadRequest& request, double now)
        : m_service(service),
          m_id(id),
          m_url(request.url),
          m_kind(request.kind),
          m_limits(service.m_settings.limits.For(request.kind)),
          m_body(BodiesInMemory()),
          m_startedAt(now),
          m_windowStart(now) {
        ++m_service.m_httpDownloads;
        const double stall = std::max(service.m_settings.stallTimeoutSeconds, 0.001);
        m_stall = stall;
        // As the desktop's libcurl settings: a trickle is averaged over the shorter of the two spans.
        m_rateWindow = std::max(1L, std::lround(std::ceil(std::min(stall, m_limits.rateWindowSeconds))));
        m_minRate = std::max(1L, std::lround(m_limits.minBytesPerSecond));
    }

    ~HttpDownload() override {
        if (m_running) {
            m_service.m_transport->Cancel(m_id);
            m_service.Forget(m_id);
        }
        --m_service.m_httpDownloads;
    }

    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    // False when the request ended before it went out (no temp file for the target).
    bool Begin(const DownloadRequest& request) {
        if (request.targetFile) {
            auto target = PartialFile::Create(*request.targetFile);
            if (!target) {
                End(target.error());
                return false;
            }
            m_target.emplace(std::move(*target));
        }
        const std::string ifNoneMatch = PrintableHeaderValue(request.ifNoneMatch);
        const std::string ifModifiedSince = PrintableHeaderValue(request.ifModifiedSince);
        m_conditional = !ifNoneMatch.empty() || !ifModifiedSince.empty();
        m_running = true;
        m_service.m_transport->Start(m_id, m_url, ifNoneMatch, ifModifiedSince);
        return true;
    }

    void OnHeaders(const FetchHeaders& headers) {
        m_headersArrived = true;
        m_status = headers.status;
        m_length = headers.length;
        m_etag = PrintableHeaderValue(headers.etag);
        m_lastModified = PrintableHeaderValue(headers.lastModified);
        m_reason = PrintableHeaderValue(headers.reason);
        if (m_status == kNotModified && m_conditional) {
            return;
        }
        if (!IsSuccessStatus(m_status)) {
            // The desktop drops an error page's body too; nothing of it is waited for here.
            Stop(HttpStatusErrorText(m_status, m_reason));
            return;
        }
        if (m_limits.maxBytes > 0 && headers.length > static_cast<double>(m_limits.maxBytes)) {
            Stop(DownloadOverCapText(m_limits.maxBytes, m_kind));
            return;
        }
        if (!m_target && headers.length > 0) {
            if (Status room = m_body.Expect(static_cast<std::uint64_t>(headers.length)); !room) {
                Stop(room.error());
            }
        }
    }

    void OnChunk(std::span<const std::uint8_t> bytes) {
        if (!m_headersArrived || !IsSuccessStatus(m_status)) {
            return;
        }
        // Also without an announced length, or with a false one.
        if (m_limits.maxBytes > 0 && m_received + bytes.size() > m_limits.maxBytes) {
            Stop(DownloadOverCapText(m_limits.maxBytes, m_kind));
            return;
        }
        Status kept = m_target ? m_target->Write(bytes) : m_body.Append(bytes);
        if (!kept) {
            Stop(kept.error());
            return;
        }
        m_received += bytes.size();
        m_windowBytes += bytes.size();
        if (m_length > 0) {
            const double fraction = static_cast<double>(m_received) / m_length;
            m_progress = std::max(m_progress, static_cast<float>(std::min(fraction, 1.0)));
        }
    }

    void OnEnd(const std::string& transportError) {
        m_running = false;
        std::string error;
        bool wroteFile = false;
        if (!transportError.empty()) {
            error = transportError;
        } else if (!m_headersArrived) {
            error = "the connection closed before the response headers ended";
        } else if (m_status == kNotModified && m_conditional) {
            // The copy in hand is current: the target file stays as it was, and there is no body.
            m_target.reset();
        } else if (m_target) {
            Status committed = m_target->Commit();
            wroteFile = static_cast<bool>(committed);
            if (!committed) {
                error = committed.error();
            }
        } else if (Status kept = m_body.Finish(); !kept) {
            error = kept.error();
        }
        End(std::move(error));
        if (wroteFile && m_service.m_onFileWritten) {
            m_service.m_onFileWritten();
        }
    }

    // The time-outs, checked once a frame: connecting and the whole transfer against their limits, the
    // rate over its window.
    void CheckTime(double now) {
        const double elapsed = now - m_startedAt;
        // A little early counts, as the desktop allows for libcurl's ticks.
        if (m_limits.timeLimitSeconds > 0 && elapsed >= m_limits.timeLimitSeconds) {
            Stop(DownloadTimeLimitText(m_limits.timeLimitSeconds, m_kind, m_received));
            return;
        }
        // libcurl reports a connection that takes longer than the stall as a trickle of 0 bytes.
        if (!m_headersArrived && elapsed >= m_stall) {
            Stop(DownloadTrickleText(m_minRate, m_rateWindow, m_kind, m_received));
            return;
        }
        const double span = now - m_windowStart;
        if (span >= static_cast<double>(m_rateWindow)) {
            if (static_cast<double>(m_windowBytes) < static_cast<double>(m_minRate) * span) {
                Stop(DownloadTrickleText(m_minRate, m_rateWindow, m_kind, m_received));
                return;
            }
            m_windowStart = now;
            m_windowBytes = 0;
        }
    }

    bool Running() const { return m_running; }
    int Id() const { return m_id; }

    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return m_done; }
    float Progress() const override { return m_done ? 1.0F : m_progress; }
    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return m_headersArrived ? m_status : 0; }
    std::span<const std::uint8_t> Body() const override { return m_body.Bytes(); }
    const std::string& ETag() const override { return m_etag; }
    const std::string& LastModified() const override { return m_lastModified; }

  private:
    // Ends a running transfer with `error` and aborts it in the browser.
    void Stop(std::string error) {
        if (m_running) {
            m_running = false;
            m_service.m_transport->Cancel(m_id);
        }
        End(std::move(error));
    }

    // An empty `error` is success.
    void End(std::string error) {
        m_error = std::move(error);
        m_done = true;
        if (!m_error.empty()) {
            m_body.Clear();
        }
        // An uncommitted temp file goes with it; a committed one is already in place.
        m_target.reset();
    }

    FetchDownloadService& m_service;
    int m_id;
    std::string m_url;
    DownloadKind m_kind;
    DownloadLimits m_limits;
    double m_stall = 30;
    long m_minRate = 1;
    long m_rateWindow = 1;
    bool m_conditional = false;
    bool m_running = false;
    bool m_headersArrived = false;
    long m_status = 0;
    double m_length = -1;
    std::optional<PartialFile> m_target;
    DownloadBody m_body;
    std::string m_reason;
    std::string m_etag;
    std::string m_lastModified;
    std::string m_error;
    std::uint64_t m_received = 0;
    std::uint64_t m_windowBytes = 0;
    double m_startedAt;
    double m_windowStart;
    float m_progress = 0.0F;
    bool m_done = false;
};

FetchDownloadService::FetchDownloadService(FetchDownloadSettings settings,
                                           std::unique_ptr<FetchTransport> transport,
                                           std::function<double()> now, std::function<void()> onFileWritten)
    : m_settings(settings),
      m_transport(std::move(transport)),
      m_now(std::move(now)),
      m_onFileWritten(std::move(onFileWritten)) {}

FetchDownloadService::~FetchDownloadService() {
    assert(m_httpDownloads == 0 && m_fileDownloads.empty() && "downloads must not outlive their service");
}

std::unique_ptr<Download> FetchDownloadService::Start(const DownloadRequest& request) {
    const std::string scheme = UrlScheme(request.url);
    if (scheme == "http" || scheme == "https") {
        const int id = m_nextId++;
        auto download = std::make_unique<HttpDownload>(*this, id, request, m_now());
        if (download->Begin(request)) {
            m_running.emplace(id, download.get());
        }
        return download;
    }
    if (scheme == "file") {
        return std::make_unique<FileUrlDownload>(
            request.url, request.targetFile, m_settings.fileChunkSize, m_fileDownloads,
            m_settings.limits.For(request.kind).maxBytes, DownloadKindName(request.kind), BodiesInMemory());
    }
    std::string error = scheme.empty() ? fmt::format("not a URL: {}", request.url)
                                       : fmt::format("unsupported URL scheme {}: {}", scheme, request.url);
    return std::make_unique<FailedDownload>(request.url, std::move(error));
}

void FetchDownloadService::Pump() {
    m_transport->Drain(*this);
    const double now = m_now();
    // A check that ends a transfer removes it from m_running: walk a snapshot.
    std::vector<HttpDownload*> running;
    running.reserve(m_running.size());
    for (const auto& [id, download] : m_running) {
        running.push_back(download);
    }
    for (HttpDownload* download : running) {
        if (download->Running()) {
            download->CheckTime(now);
        }
        if (!download->Running()) {
            m_running.erase(download->Id());
        }
    }
    // Reading a chunk never adds or removes a download, so the list is stable during the loop.
    for (FileUrlDownload* download : m_fileDownloads) {
        download->ReadChunk();
    }
}

void FetchDownloadService::Forget(int id) {
    m_running.erase(id);
}

void FetchDownloadService::OnHeaders(int id, const FetchHeaders& headers) {
    if (auto found = m_running.find(id); found != m_running.end() && found->second->Running()) {
        found->second->OnHeaders(headers);
    }
}

void FetchDownloadService::OnChunk(int id, std::span<const std::uint8_t> bytes) {
    if (auto found = m_running.find(id); found != m_running.end() && found->second->Running()) {
        found->second->OnChunk(bytes);
    }
}

void FetchDownloadService::OnEnd(int id, const std::string& error) {
    if (auto found = m_running.find(id); found != m_running.end() && found->second->Running()) {
        found->second->OnEnd(error);
    }
}

}  // namespace sheetlens
