#include "platform/desktop/downloads/curl_download_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/partial_file.h"
#include "platform/portable/file_reader/download_body.h"

namespace sheetlens {
namespace {

// Both for the first request and for every redirect: nothing else is ever fetched through libcurl.
constexpr const char* kHttpProtocols = "http,https";
constexpr const char* kUserAgent = "sheetlens/0.1";

// libcurl wants one global set-up per process before the first handle. A function-local static runs
// it once, also when several services are made, and it is never undone: the process end releases it.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

constexpr long kNotModified = 304;

// The value of header `name` (lowercase, with its colon) on `line`, or nullopt for another header.
std::optional<std::string> HeaderValue(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
        if (c != name[i]) {
            return std::nullopt;
        }
    }
    return PrintableHeaderValue(line.substr(name.size()));
}

// One easy handle in the service's multi handle. libcurl calls OnBody and OnHeader from inside
// curl_multi_perform, that is from inside Pump(); the service calls Finish when the multi handle
// reports the transfer done. The easy handle is released at Finish, so a finished download holds only
// its result.
class HttpDownload final : public Download {
  public:
    HttpDownload(CURLM* multi, std::size_t& liveCount, std::string url, DownloadKind kind,
                 const CurlDownloadSettings& settings)
        : m_multi(multi),
          m_liveCount(liveCount),
          m_url(std::move(url)),
          m_kind(kind),
          m_limits(settings.limits.For(kind)),
          m_body(BodyKeeping{settings.limits.maxInMemoryBytes, settings.spillDirectory}) {
        ++m_liveCount;
    }

    ~HttpDownload() override {
        ReleaseHandle();
        --m_liveCount;
    }

    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    void Begin(const CurlDownloadSettings& settings, const DownloadRequest& request) {
        const std::optional<std::string>& targetFile = request.targetFile;
        if (targetFile) {
            auto target = PartialFile::Create(*targetFile);
            if (!target) {
                End(target.error());
                return;
            }
            m_target.emplace(std::move(*target));
        }
        m_startedAt = std::chrono::steady_clock::now();
        m_easy = curl_easy_init();
        if (m_easy == nullptr) {
            End("cannot start a transfer");
            return;
        }

        double stall = std::max(settings.stallTimeoutSeconds, 0.001);
        CURLcode failure = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (failure == CURLE_OK) {
                failure = curl_easy_setopt(m_easy, option, value);
            }
        };
        set(CURLOPT_URL, m_url.c_str());
        set(CURLOPT_PROTOCOLS_STR, kHttpProtocols);
        set(CURLOPT_REDIR_PROTOCOLS_STR, kHttpProtocols);
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, settings.maxRedirects);
        // libcurl's defaults already verify; stating them keeps a later edit from turning them off unseen.
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, std::lround(stall * 1000.0)));
        // A trickle is as bad as a stall: the rate is averaged over the shorter of the two spans.
        m_rateWindow = std::max(1L, std::lround(std::ceil(std::min(stall, m_limits.rateWindowSeconds))));
        m_minRate = std::max(1L, std::lround(m_limits.minBytesPerSecond));
        set(CURLOPT_LOW_SPEED_LIMIT, m_minRate);
        set(CURLOPT_LOW_SPEED_TIME, m_rateWindow);
        if (m_limits.timeLimitSeconds > 0) {
            set(CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(m_limits.timeLimitSeconds * 1000.0)));
        }
        if (m_limits.maxBytes > 0) {
            // Refuses an announced length over the cap before any of the body; OnBody checks the rest.
            set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limits.maxBytes));
        }
        set(CURLOPT_BUFFERSIZE, static_cast<long>(settings.bufferSize));
        // No signals: the resolver's time-outs must not raise SIGALRM in a program with other threads.
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_USERAGENT, kUserAgent);
        set(CURLOPT_ERRORBUFFER, m_curlError.data());
        set(CURLOPT_WRITEFUNCTION, &HttpDownload::OnBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        set(CURLOPT_HEADERFUNCTION, &HttpDownload::OnHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
        set(CURLOPT_PRIVATE, static_cast<void*>(this));
        for (const auto& [header, value] : {std::pair{"If-None-Match: ", &request.ifNoneMatch},
                                            std::pair{"If-Modified-Since: ", &request.ifModifiedSince}}) {
            if (const std::string kept = PrintableHeaderValue(*value); !kept.empty()) {
                m_headers = curl_slist_append(m_headers, (header + kept).c_str());
                m_conditional = true;
            }
        }
        if (m_headers != nullptr) {
            set(CURLOPT_HTTPHEADER, m_headers);
        }
        if (failure != CURLE_OK) {
            End(curl_easy_strerror(failure));
            return;
        }
        if (CURLMcode added = curl_multi_add_handle(m_multi, m_easy); added != CURLM_OK) {
            End(curl_multi_strerror(added));
            return;
        }
        m_inMulti = true;
    }

    void Finish(CURLcode result) {
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        m_status = m_headersEnded ? status : 0;
        std::string error;
        if (result != CURLE_OK) {
            if (!m_writeError.empty()) {
                error = m_writeError;
            } else if (result == CURLE_FILESIZE_EXCEEDED) {
                error = OverCapText();
            } else if (result == CURLE_OPERATION_TIMEDOUT) {
                error = TimeoutText();
            } else if (m_curlError[0] != '\0') {
                error = m_curlError.data();
            } else {
                error = curl_easy_strerror(result);
            }
        } else if (!m_headersEnded) {
            // libcurl takes a connection closed in the middle of the headers as a complete, empty answer.
            error = "the connection closed before the response headers ended";
        } else if (status == kNotModified && m_conditional) {
            // The copy in hand is current: the target file stays as it was, and there is no body.
            m_target.reset();
        } else if (!IsSuccessStatus(status)) {
            error = HttpStatusErrorText(status, m_reason);
        } else if (m_target) {
            if (Status committed = m_target->Commit(); !committed) {
                error = committed.error();
            }
        } else if (Status kept = m_body.Finish(); !kept) {
            error = kept.error();
        }
        End(std::move(error));
    }

    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return m_done; }
    float Progress() const override { return m_done ? 1.0F : m_progress; }
    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return m_status; }
    std::span<const std::uint8_t> Body() const override { return m_body.Bytes(); }
    const std::string& ETag() const override { return m_etag; }
    const std::string& LastModified() const override { return m_lastModified; }

  private:
    std::string OverCapText() const { return DownloadOverCapText(m_limits.maxBytes, m_kind); }

    // libcurl reports a trickle and the overall limit alike; the time spent tells them apart.
    std::string TimeoutText() const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_startedAt;
        // libcurl checks its limit at its own ticks: a little early counts.
        if (m_limits.timeLimitSeconds > 0 && elapsed.count() >= m_limits.timeLimitSeconds * 0.95) {
            return DownloadTimeLimitText(m_limits.timeLimitSeconds, m_kind,
                                         static_cast<std::uint64_t>(m_received));
        }
        return DownloadTrickleText(m_minRate, m_rateWindow, m_kind, static_cast<std::uint64_t>(m_received));
    }

    // Ends the transfer; an empty `error` is success.
    void End(std::string error) {
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) {
            error.pop_back();
        }
        m_error = std::move(error);
        m_done = true;
        if (!m_error.empty()) {
            m_body.Clear();
        }
        // An uncommitted temp file goes with it; a committed one is already in place.
        m_target.reset();
        ReleaseHandle();
    }

    void ReleaseHandle() {
        if (m_easy == nullptr) {
            return;
        }
        if (m_inMulti) {
            curl_multi_remove_handle(m_multi, m_easy);
            m_inMulti = false;
        }
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
        curl_slist_free_all(m_headers);
        m_headers = nullptr;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context) {
        auto* self = static_cast<HttpDownload*>(context);
        std::size_t bytes = size * count;
        long status = 0;
        curl_easy_getinfo(self->m_easy, CURLINFO_RESPONSE_CODE, &status);
        std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), bytes);
        // Also without an announced length, or with a false one.
        if (self->m_limits.maxBytes > 0 &&
            static_cast<std::uint64_t>(self->m_received) + bytes > self->m_limits.maxBytes) {
            self->m_writeError = self->OverCapText();
            self->m_body.Clear();
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(self->m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!self->m_target) {
            Status kept = self->m_received == 0 && length > 0
                              ? self->m_body.Expect(static_cast<std::uint64_t>(length))
                              : Status{};
            if (kept) {
                kept = self->m_body.Append(chunk);
            }
            if (!kept) {
                self->m_writeError = kept.error();
                return 0;
            }
        } else if (IsSuccessStatus(status)) {
            if (Status written = self->m_target->Write(chunk); !written) {
                self->m_writeError = written.error();
                return 0;  // makes libcurl end the transfer with a write error
            }
        }
        // An error page never reaches the target file: it is dropped here and the transfer fails.

        self->m_received += static_cast<curl_off_t>(bytes);
        if (length > 0) {
            double fraction = static_cast<double>(self->m_received) / static_cast<double>(length);
            self->m_progress = std::max(self->m_progress, static_cast<float>(std::min(fraction, 1.0)));
        }
        return bytes;
    }

    // Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found"); HTTP/2 has none. Notes
    // whether that response's headers reached their closing blank line.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) {
        auto* self = static_cast<HttpDownload*>(context);
        std::size_t bytes = size * count;
        std::string_view line(data, bytes);
        if (line == "\r\n" || line == "\n") {
            self->m_headersEnded = true;
        }
        if (auto etag = HeaderValue(line, "etag:")) {
            self->m_etag = std::move(*etag);
        } else if (auto modified = HeaderValue(line, "last-modified:")) {
            self->m_lastModified = std::move(*modified);
        }
        if (line.starts_with("HTTP/")) {
            // A redirect's validators are not the final answer's.
            self->m_etag.clear();
            self->m_lastModified.clear();
            self->m_headersEnded = false;
            self->m_reason.clear();
            std::size_t codeStart = line.find(' ');
            std::size_t reasonStart =
                codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
            if (reasonStart != std::string_view::npos) {
                // The phrase comes from the peer and ends up in log lines: printable ASCII only.
                for (char c : line.substr(reasonStart + 1)) {
                    if (c >= ' ' && c <= '~') {
                        self->m_reason.push_back(c);
                    }
                }
                while (!self->m_reason.empty() && self->m_reason.back() == ' ') {
                    self->m_reason.pop_back();
                }
            }
        }
        return bytes;
    }

    CURLM* m_multi;
    std::size_t& m_liveCount;
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    bool m_conditional = false;
    bool m_inMulti = false;
    std::string m_url;
    DownloadKind m_kind;
    DownloadLimits m_limits;
    long m_minRate = 1;
    long m_rateWindow = 1;
    std::chrono::steady_clock::time_point m_startedAt;
    std::optional<PartialFile> m_target;
    // Only for downloads without a target file.
    DownloadBody m_body;
    std::array<char, CURL_ERROR_SIZE> m_curlError{};
    std::string m_reason;
    std::string m_etag;
    std::string m_lastModified;
    std::string m_writeError;
    std::string m_error;
    bool m_headersEnded = false;
    long m_status = 0;
    curl_off_t m_received = 0;
    float m_progress = 0.0F;
    bool m_done = false;
};

}  // namespace

CurlDownloadService::CurlDownloadService(CurlDownloadSettings settings) : m_settings(settings) {
    if (CurlReady()) {
        m_multi = curl_multi_init();
    }
}

CurlDownloadService::~CurlDownloadService() {
    assert(m_httpDownloads == 0 && m_fileDownloads.empty() && "downloads must not outlive their service");
    if (m_multi != nullptr) {
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    }
}

std::unique_ptr<Download> CurlDownloadService::Start(const DownloadRequest& request) {
    std::string scheme = UrlScheme(request.url);
    if (scheme == "http" || scheme == "https") {
        return StartHttp(request);
    }
    if (scheme == "file") {
        return std::make_unique<FileUrlDownload>(
            request.url, request.targetFile, m_settings.fileChunkSize, m_fileDownloads,
            m_settings.limits.For(request.kind).maxBytes, DownloadKindName(request.kind),
            BodyKeeping{m_settings.limits.maxInMemoryBytes, m_settings.spillDirectory});
    }
    std::string error = scheme.empty() ? fmt::format("not a URL: {}", request.url)
                                       : fmt::format("unsupported URL scheme {}: {}", scheme, request.url);
    return std::make_unique<FailedDownload>(request.url, std::move(error));
}

std::unique_ptr<Download> CurlDownloadService::StartHttp(const DownloadRequest& request) {
    if (m_multi == nullptr) {
        return std::make_unique<FailedDownload>(request.url, "libcurl could not be initialised");
    }
    auto download = std::make_unique<HttpDownload>(static_cast<CURLM*>(m_multi), m_httpDownloads, request.url,
                                                   request.kind, m_settings);
    download->Begin(m_settings, request);
    return download;
}

void CurlDownloadService::Pump() {
    if (m_multi != nullptr) {
        auto* multi = static_cast<CURLM*>(m_multi);
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message dies with the handle's removal, which Finish does: copy what it says first.
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            char* owner = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
            static_cast<HttpDownload*>(static_cast<void*>(owner))->Finish(result);
        }
    }
    // Reading a chunk never adds or removes a download, so the list is stable during the loop.
    for (FileUrlDownload* download : m_fileDownloads) {
        download->ReadChunk();
    }
}

}  // namespace sheetlens
