#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/downloads.h"

namespace sheetlens {

// One scripted answer of SimDownloadService.
struct SimResponse {
    std::vector<std::uint8_t> body;
    // 0 stands for an answer without HTTP status (file:// URLs); any other status outside 2xx fails
    // the download with "HTTP <status>".
    long statusCode = 200;
    // A transport error; when set the download fails with this text whatever the status.
    std::string error;
    // Pump() calls until the download is done; 0 makes it done at Start.
    int pumpsUntilDone = 1;
    // Progress after the first, second, ... Pump() while running; a missing step repeats the last one
    // (0 without any). Done is always 1.
    std::vector<float> progressSteps;

    static SimResponse Text(std::string_view text, long statusCode = 200);
    static SimResponse FromBytes(std::vector<std::uint8_t> bytes);
    static SimResponse Failure(std::string error);
};

// Scripted downloads for unit tests: deterministic, no network, no threads. A URL answers only if it
// was scripted; an unscripted one fails loudly: its download ends at once with "unscripted URL: <url>",
// the URL is recorded in UnscriptedUrls() and the unscripted hook, when set, is called with it.
// A target file is written with WriteFileAtomically when the download succeeds, and never otherwise.
// The service must outlive the downloads it returns.
class SimDownloadService final : public DownloadService {
  public:
    using UnscriptedHook = std::function<void(const std::string& url)>;

    SimDownloadService() = default;
    ~SimDownloadService() override;
    SimDownloadService(const SimDownloadService&) = delete;
    SimDownloadService& operator=(const SimDownloadService&) = delete;

    // Every later Start of `url` (matched exactly) gets `response`, until scripted again.
    void Script(std::string url, SimResponse response);
    // Typically a test's failure report, so that a test cannot pass while asking for something unscripted.
    void SetUnscriptedHook(UnscriptedHook hook) { m_onUnscripted = std::move(hook); }

    using DownloadService::Start;
    std::unique_ptr<Download> Start(const DownloadRequest& request) override;
    void Pump() override;

    // Every started URL in order, the unscripted ones included.
    const std::vector<std::string>& StartedUrls() const { return m_startedUrls; }
    const std::vector<std::string>& UnscriptedUrls() const { return m_unscriptedUrls; }
    // URLs of downloads destroyed before they were done.
    const std::vector<std::string>& AbandonedUrls() const { return m_abandonedUrls; }
    // Downloads started and neither done nor destroyed.
    std::size_t RunningCount() const { return m_running.size(); }

  private:
    class SimDownload;

    std::map<std::string, SimResponse, std::less<>> m_script;
    UnscriptedHook m_onUnscripted;
    std::vector<SimDownload*> m_running;
    std::vector<std::string> m_startedUrls;
    std::vector<std::string> m_unscriptedUrls;
    std::vector<std::string> m_abandonedUrls;
};

}  // namespace sheetlens
