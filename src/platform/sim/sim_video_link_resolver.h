#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/headless/unexpected_call_log.h"
#include "platform/video.h"

namespace sheetlens {

// A scripted answer of SimVideoLinkResolver: the streams, or an error when `error` is set.
struct SimResolverAnswer {
    std::vector<VideoStream> streams;
    std::string error;
    // Pump() calls until the request is done; 0 makes it done at once.
    int pumpsUntilDone = 1;

    static SimResolverAnswer Streams(std::vector<VideoStream> streams, int pumpsUntilDone = 1) {
        return {std::move(streams), {}, pumpsUntilDone};
    }
    static SimResolverAnswer Failure(std::string error, int pumpsUntilDone = 1) {
        return {{}, std::move(error), pumpsUntilDone};
    }
};

// Canned stream lists. A link is valid when streams (or a fetch error) were scripted for it, invalid
// when scripted so; a preparation answers for the stream's url. Asking about any other link or stream is
// noted as unexpected: the valid-link test then says false and the request fails with "unscripted ...".
// The resolver must outlive its requests.
class SimVideoLinkResolver final : public VideoLinkResolver {
  public:
    SimVideoLinkResolver();
    ~SimVideoLinkResolver() override;
    SimVideoLinkResolver(const SimVideoLinkResolver&) = delete;
    SimVideoLinkResolver& operator=(const SimVideoLinkResolver&) = delete;

    void ScriptStreams(std::string link, SimResolverAnswer answer);
    void ScriptInvalidLink(std::string link);
    // What Unavailable() says: no link can be resolved on this platform.
    void ScriptUnavailable(std::string text) { m_unavailable = std::move(text); }
    // Preparing a stream whose url is `streamUrl`; a successful answer holds the prepared stream.
    void ScriptPreparation(std::string streamUrl, SimResolverAnswer answer);
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }

    bool IsValidLink(std::string_view link) const override;
    std::unique_ptr<VideoLinkRequest> FetchStreams(std::string_view link) override;
    std::unique_ptr<VideoLinkRequest> Prepare(const VideoStream& stream) override;
    void Pump() override;
    std::string Unavailable() const override { return m_unavailable; }

    // "IsValidLink <link>", "FetchStreams <link>", "Prepare <url>", in order.
    const std::vector<std::string>& Calls() const { return m_calls; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    struct RequestState;
    std::string m_unavailable;
    class SimRequest;

    std::unique_ptr<VideoLinkRequest> Start(SimResolverAnswer answer);

    std::map<std::string, SimResolverAnswer, std::less<>> m_streams;
    std::set<std::string, std::less<>> m_invalid;
    std::map<std::string, SimResolverAnswer, std::less<>> m_preparations;
    std::vector<std::weak_ptr<RequestState>> m_running;
    mutable std::vector<std::string> m_calls;
    mutable UnexpectedCallLog m_unexpected;
};

}  // namespace sheetlens
