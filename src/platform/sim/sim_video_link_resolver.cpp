/*
 * Answers link and stream questions from scripted tables and finishes requests after a set number
 * of Pump calls. A lookup hands its answer to Start, which puts it in a state shared by the
 * returned request and, weakly, by the running list. Pump advances the states that are still
 * alive, and the request shows the result once its state is complete. Questions are logged before
 * the lookup, so failed ones appear in the call log too.
 */
#include "platform/sim/sim_video_link_resolver.h"

#include <utility>

namespace sheetlens {

// The error and streams a request exposes stay empty until Complete fills them from `answer`, so
// polling early reveals nothing of the outcome.
struct SimVideoLinkResolver::RequestState {
    SimResolverAnswer answer;
    int pumps = 0;
    bool done = false;
    std::string error;
    std::vector<VideoStream> streams;

    // An answer that holds both an error and streams yields the error alone.
    void Complete() {
        done = true;
        error = answer.error;
        if (error.empty()) {
            streams = answer.streams;
        }
    }
};

// Holds the lasting reference to the state; destroying the request lets Pump drop its entry.
class SimVideoLinkResolver::SimRequest final : public VideoLinkRequest {
  public:
    explicit SimRequest(std::shared_ptr<RequestState> state) : m_state(std::move(state)) {}

    bool IsDone() const override { return m_state->done; }
    const std::string& ErrorText() const override { return m_state->error; }
    const std::vector<VideoStream>& Streams() const override { return m_state->streams; }

  private:
    std::shared_ptr<RequestState> m_state;
};

SimVideoLinkResolver::SimVideoLinkResolver() = default;
SimVideoLinkResolver::~SimVideoLinkResolver() = default;

// Keeps a link in one table at a time, so the latest script wins. The erase comes first because
// the next line moves `link` away.
void SimVideoLinkResolver::ScriptStreams(std::string link, SimResolverAnswer answer) {
    m_invalid.erase(link);
    m_streams.insert_or_assign(std::move(link), std::move(answer));
}

void SimVideoLinkResolver::ScriptInvalidLink(std::string link) {
    m_streams.erase(link);
    m_invalid.insert(std::move(link));
}

void SimVideoLinkResolver::ScriptPreparation(std::string streamUrl, SimResolverAnswer answer) {
    m_preparations.insert_or_assign(std::move(streamUrl), std::move(answer));
}

// Presence in the table is enough, so a link scripted to fail its fetch is still valid. One
// scripted as invalid gives false without an unexpected-call entry.
bool SimVideoLinkResolver::IsValidLink(std::string_view link) const {
    m_calls.push_back("IsValidLink " + std::string(link));
    if (m_streams.contains(link)) {
        return true;
    }
    if (!m_invalid.contains(link)) {
        m_unexpected.Record("IsValidLink of an unscripted link: " + std::string(link));
    }
    return false;
}

std::unique_ptr<VideoLinkRequest> SimVideoLinkResolver::FetchStreams(std::string_view link) {
    m_calls.push_back("FetchStreams " + std::string(link));
    auto found = m_streams.find(link);
    // A link scripted as invalid has no entry here either, so fetching it counts as unexpected.
    // The failure uses 0 pumps and is done on return.
    if (found == m_streams.end()) {
        m_unexpected.Record("FetchStreams of an unscripted link: " + std::string(link));
        return Start(SimResolverAnswer::Failure("unscripted link: " + std::string(link), 0));
    }
    return Start(found->second);
}

std::unique_ptr<VideoLinkRequest> SimVideoLinkResolver::Prepare(const VideoStream& stream) {
    m_calls.push_back("Prepare " + stream.url);
    auto found = m_preparations.find(stream.url);
    if (found == m_preparations.end()) {
        m_unexpected.Record("Prepare of an unscripted stream: " + stream.url);
        return Start(SimResolverAnswer::Failure("unscripted stream: " + stream.url, 0));
    }
    return Start(found->second);
}

std::unique_ptr<VideoLinkRequest> SimVideoLinkResolver::Start(SimResolverAnswer answer) {
    auto state = std::make_shared<RequestState>();
    state->answer = std::move(answer);
    if (state->answer.pumpsUntilDone <= 0) {
        state->Complete();
    } else {
        // Stores a weak reference, so the list does not keep an abandoned request alive.
        m_running.push_back(state);
    }
    return std::make_unique<SimRequest>(std::move(state));
}

void SimVideoLinkResolver::Pump() {
    std::erase_if(m_running, [](const std::weak_ptr<RequestState>& weak) {
        auto state = weak.lock();
        if (!state) {
            return true;  // abandoned
        }
        // With pumpsUntilDone 2, the first Pump leaves the count at 1 and keeps the entry; the
        // second completes the request and removes it.
        if (++state->pumps >= state->answer.pumpsUntilDone) {
            state->Complete();
            return true;
        }
        return false;
    });
}

}  // namespace sheetlens
