/*
 * Forwards downloads to a backend that the first Start() creates; until then Pump() does nothing.
 * The outcome of that one load, a service or an error text, is kept and decides every later
 * Start().
 */
#include "platform/desktop/downloads/lazy_download_service.h"

#include <utility>

#include "platform/desktop/downloads/downloads_module.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {

LazyDownloadService::LazyDownloadService(CurlDownloadSettings settings) : m_settings(std::move(settings)) {}

LazyDownloadService::~LazyDownloadService() = default;

std::unique_ptr<Download> LazyDownloadService::Start(const DownloadRequest& request) {
    if (!m_tried) {
        // Set before the load, so a failed one is not tried again.
        m_tried = true;
        Result<void*> entry = LoadBackendEntry(kDownloadsModule, kDownloadsModuleEntry);
        if (entry) {
            auto* create = reinterpret_cast<decltype(&sheetlens_create_downloads)>(*entry);
            m_backend.reset(create(&m_settings));
        }
        // Reached by a failed load and by an entry that returned null.
        if (!m_backend) {
            m_loadError = entry ? "backend module downloads made no service" : entry.error();
        }
    }
    if (!m_backend) {
        return std::make_unique<FailedDownload>(request.url, m_loadError);
    }
    return m_backend->Start(request);
}

void LazyDownloadService::Pump() {
    if (m_backend) {
        m_backend->Pump();
    }
}

}  // namespace sheetlens
