#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/downloads.h"
#include "platform/portable/file_reader/file_url_download.h"

namespace sheetlens {

struct CurlDownloadSettings {
    // A transfer that receives nothing for this long, connecting included, ends with an error.
    double stallTimeoutSeconds = 30;
    long maxRedirects = 10;
    // libcurl's receive buffer per transfer; a bigger one reads more per Pump().
    std::size_t bufferSize = 1 << 20;
    // The most one Pump() reads of each file:// transfer.
    std::size_t fileChunkSize = 256 * 1024;
    // Size caps, minimum rates and time limits by kind; file:// transfers keep only the size cap.
    DownloadLimitTable limits = {};
    // Where bodies over limits.maxInMemoryBytes are kept while they are used, in unnamed temp files;
    // empty: the system's temp directory.
    std::string spillDirectory = {};
};

// http and https through libcurl's multi interface, file:// through a chunked reader of our own; both
// advance only inside Pump(), on the calling thread, without waiting. Certificates and host names are
// verified, and redirects are followed to http and https only. Other schemes fail at once.
//
// The service must outlive every download it returned: a download detaches itself from the service
// when it is destroyed.
class CurlDownloadService final : public DownloadService {
  public:
    explicit CurlDownloadService(CurlDownloadSettings settings = {});
    ~CurlDownloadService() override;
    CurlDownloadService(const CurlDownloadService&) = delete;
    CurlDownloadService& operator=(const CurlDownloadService&) = delete;

    using DownloadService::Start;
    std::unique_ptr<Download> Start(const DownloadRequest& request) override;
    void Pump() override;

  private:
    std::unique_ptr<Download> StartHttp(const DownloadRequest& request);

    CurlDownloadSettings m_settings;
    // The CURLM handle, kept opaque so that users of this header do not pull in curl.h. Null when
    // libcurl could not be set up; every http download then fails at once.
    void* m_multi = nullptr;
    // Live http downloads, so that destroying the service early is caught in debug builds.
    std::size_t m_httpDownloads = 0;
    FileUrlDownload::Registry m_fileDownloads;
};

}  // namespace sheetlens
