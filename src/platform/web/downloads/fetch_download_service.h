#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/downloads.h"
#include "platform/portable/file_reader/file_url_download.h"
#include "platform/web/downloads/fetch_transport.h"

namespace sheetlens {

struct FetchDownloadSettings {
    // A transfer that receives nothing for this long, connecting included, ends with an error.
    double stallTimeoutSeconds = 30;
    // The most one Pump() reads of each file:// transfer (the page's own file system).
    std::size_t fileChunkSize = 256 * 1024;
    // Size caps, minimum rates and time limits by kind, as on the desktop; file:// keeps only the size cap.
    DownloadLimitTable limits = {};
};

// The desktop's download service on the browser: http and https through a FetchTransport (fetch() in
// the page), file:// through the portable chunked reader; both advance only inside Pump(). The limits,
// the stall and trickle time-outs, the status errors and their texts are the desktop's; a target file
// is written beside itself and renamed into place only on success. Redirects are the browser's (http
// and https only). Other schemes fail at once.
//
// `now` is a monotonic clock in seconds; `onFileWritten` (may be empty) hears of each committed target
// file. The service must outlive its downloads.
class FetchDownloadService final : public DownloadService, private FetchSink {
  public:
    FetchDownloadService(FetchDownloadSettings settings, std::unique_ptr<FetchTransport> transport,
                         std::function<double()> now, std::function<void()> onFileWritten = {});
    ~FetchDownloadService() override;
    FetchDownloadService(const FetchDownloadService&) = delete;
    FetchDownloadService& operator=(const FetchDownloadService&) = delete;

    using DownloadService::Start;
    std::unique_ptr<Download> Start(const DownloadRequest& request) override;
    void Pump() override;

    class HttpDownload;

  private:
    void OnHeaders(int id, const FetchHeaders& headers) override;
    void OnChunk(int id, std::span<const std::uint8_t> bytes) override;
    void OnEnd(int id, const std::string& error) override;

    friend class HttpDownload;
    void Forget(int id);

    FetchDownloadSettings m_settings;
    std::unique_ptr<FetchTransport> m_transport;
    std::function<double()> m_now;
    std::function<void()> m_onFileWritten;
    int m_nextId = 1;
    // The running http transfers by id; a download leaves when it ends or is destroyed.
    std::map<int, HttpDownload*> m_running;
    std::size_t m_httpDownloads = 0;
    FileUrlDownload::Registry m_fileDownloads;
};

}  // namespace sheetlens
