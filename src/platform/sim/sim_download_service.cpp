/*
 * Plays scripted downloads forward by counting Pump calls instead of using time or threads. Start
 * copies the scripted answer into a SimDownload, which either completes in its constructor or
 * enters itself in the service's running list. Pump steps the listed downloads, and the step that
 * reaches the scripted count takes the download off the list and settles its error text and target
 * file. The list holds plain pointers to objects the callers own, so a download must leave it on
 * finishing or on destruction, whichever comes first.
 */
#include "platform/sim/sim_download_service.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"

namespace sheetlens {

SimResponse SimResponse::Text(std::string_view text, long statusCode) {
    SimResponse response;
    response.body.assign(text.begin(), text.end());
    response.statusCode = statusCode;
    return response;
}

SimResponse SimResponse::FromBytes(std::vector<std::uint8_t> bytes) {
    SimResponse response;
    response.body = std::move(bytes);
    return response;
}

SimResponse SimResponse::Failure(std::string error) {
    SimResponse response;
    // No HTTP answer arrived, so the finished download reports status 0 rather than the default
    // 200.
    response.statusCode = 0;
    response.error = std::move(error);
    return response;
}

class SimDownloadService::SimDownload final : public Download {
  public:
    SimDownload(SimDownloadService& service, DownloadRequest request, SimResponse response)
        : m_service(service), m_request(std::move(request)), m_response(std::move(response)) {
        // Completing here means a target file is already written, or its error set, when Start
        // returns. Negative counts behave like 0.
        if (m_response.pumpsUntilDone <= 0) {
            Complete();
        } else {
            m_service.m_running.push_back(this);
        }
    }

    // An already failed download, for unscripted URLs.
    SimDownload(SimDownloadService& service, DownloadRequest request, std::string error)
        : m_service(service), m_request(std::move(request)), m_error(std::move(error)), m_done(true) {}

    // Not done means still in the running list, so the entry has to go before the pointer dangles.
    // Finished downloads have left the list already and do not count as abandoned.
    ~SimDownload() override {
        if (!m_done) {
            std::erase(m_service.m_running, this);
            m_service.m_abandonedUrls.push_back(m_request.url);
        }
    }

    SimDownload(const SimDownload&) = delete;
    SimDownload& operator=(const SimDownload&) = delete;

    void Step() {
        if (m_done) {
            return;
        }
        ++m_pumps;
        if (m_pumps >= m_response.pumpsUntilDone) {
            std::erase(m_service.m_running, this);
            Complete();
        }
    }

    const std::string& Url() const override { return m_request.url; }
    bool IsDone() const override { return m_done; }

    // With progressSteps {0.2, 0.6} and pumpsUntilDone 4, the values are 0 before the first pump,
    // then 0.2, 0.6, 0.6 and finally 1. The check for zero pumps also keeps the index below from
    // wrapping around.
    float Progress() const override {
        if (m_done) {
            return 1.0F;
        }
        const auto& steps = m_response.progressSteps;
        if (m_pumps == 0 || steps.empty()) {
            return 0.0F;
        }
        return steps[std::min<std::size_t>(static_cast<std::size_t>(m_pumps), steps.size()) - 1];
    }

    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return m_done ? m_response.statusCode : 0; }

    // With a target file the bytes go to disk and the span stays empty. Otherwise it points into
    // this download, so it must not be used after the download is destroyed. A failed status such
    // as 404 still exposes its body.
    std::span<const std::uint8_t> Body() const override {
        if (!m_done || m_request.targetFile) {
            return {};
        }
        return m_response.body;
    }

  private:
    // The order of the cases sets their priority: a transport error wins over the status, and the
    // file is written only when neither failed. Status 204 or 0 passes, while 404 gives "HTTP
    // 404". A failed download is done as well, so callers have to look at ErrorText.
    void Complete() {
        m_done = true;
        long status = m_response.statusCode;
        if (!m_response.error.empty()) {
            m_error = m_response.error;
        } else if (status != 0 && (status < 200 || status >= 300)) {
            m_error = fmt::format("HTTP {}", status);
        } else if (m_request.targetFile) {
            if (Status written = WriteFileAtomically(*m_request.targetFile, m_response.body); !written) {
                m_error = written.error();
            }
        }
    }

    SimDownloadService& m_service;
    DownloadRequest m_request;
    SimResponse m_response;
    std::string m_error;
    int m_pumps = 0;
    bool m_done = false;
};

SimDownloadService::~SimDownloadService() {
    assert(m_running.empty() && "downloads must not outlive their service");
}

void SimDownloadService::Script(std::string url, SimResponse response) {
    m_script.insert_or_assign(std::move(url), std::move(response));
}

// The download gets its own copy of the answer, so scripting the URL again does not affect
// downloads already started.
std::unique_ptr<Download> SimDownloadService::Start(const DownloadRequest& request) {
    m_startedUrls.push_back(request.url);
    auto scripted = m_script.find(request.url);
    if (scripted == m_script.end()) {
        m_unscriptedUrls.push_back(request.url);
        if (m_onUnscripted) {
            m_onUnscripted(request.url);
        }
        return std::make_unique<SimDownload>(*this, request, fmt::format("unscripted URL: {}", request.url));
    }
    return std::make_unique<SimDownload>(*this, request, scripted->second);
}

void SimDownloadService::Pump() {
    // Finishing removes a download from the running list: step a snapshot.
    std::vector<SimDownload*> running = m_running;
    // The snapshot holds plain pointers, so a step must not destroy another download.
    for (SimDownload* download : running) {
        download->Step();
    }
}

}  // namespace sheetlens
