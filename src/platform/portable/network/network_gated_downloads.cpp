/*
 * Decides at each start whether a download may run: a remote URL without a reachable network
 * becomes a FailedDownload, everything else reaches the inner service.
 */
#include "platform/portable/network/network_gated_downloads.h"

#include "platform/storage_layout.h"

namespace sheetlens {

std::unique_ptr<Download> NetworkGatedDownloads::Start(const DownloadRequest& request) {
    if (IsRemoteContentUrl(request.url) && !m_network.IsReachable()) {
        return std::make_unique<FailedDownload>(request.url, "network unreachable");
    }
    return m_inner->Start(request);
}

}  // namespace sheetlens
