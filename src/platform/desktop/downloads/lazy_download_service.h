#pragma once

#include <memory>
#include <string>

#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/downloads.h"

namespace sheetlens {

// The CurlDownloadService of the downloads module, loaded at the first Start(), so that a command that
// reads only local files never loads libcurl. When the module cannot be loaded, every download is done
// at once with the loader's reason.
class LazyDownloadService final : public DownloadService {
  public:
    explicit LazyDownloadService(CurlDownloadSettings settings = {});
    ~LazyDownloadService() override;

    using DownloadService::Start;
    std::unique_ptr<Download> Start(const DownloadRequest& request) override;
    void Pump() override;

  private:
    CurlDownloadSettings m_settings;
    std::unique_ptr<DownloadService> m_backend;
    bool m_tried = false;
    std::string m_loadError;
};

}  // namespace sheetlens
