#pragma once

#include <memory>
#include <utility>

#include "platform/downloads.h"
#include "platform/network.h"

namespace sheetlens {

// While `network` counts as unreachable, http(s) downloads fail at once as they would without a
// connection; local files are read as ever. Both services must outlive it.
class NetworkGatedDownloads final : public DownloadService {
  public:
    NetworkGatedDownloads(std::unique_ptr<DownloadService> inner, const Network& network)
        : m_inner(std::move(inner)), m_network(network) {}

    std::unique_ptr<Download> Start(const DownloadRequest& request) override;
    void Pump() override { m_inner->Pump(); }

  private:
    std::unique_ptr<DownloadService> m_inner;
    const Network& m_network;
};

}  // namespace sheetlens
