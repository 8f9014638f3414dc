/*
 * Recognises hosting links but answers each request for their streams with one that is already
 * done and failed, so a caller polling IsDone never waits.
 */
#include "platform/web/video/browser_video_link_resolver.h"

#include <vector>

#include "platform/storage_layout.h"

namespace sheetlens {

namespace {

class FailedRequest final : public VideoLinkRequest {
  public:
    bool IsDone() const override { return true; }
    const std::string& ErrorText() const override { return m_text; }
    const std::vector<VideoStream>& Streams() const override { return m_streams; }

  private:
    // Held as a string because ErrorText returns a reference to one, while the shared constant is
    // a string_view.
    std::string m_text{BrowserVideoLinkResolver::kUnavailableText};
    std::vector<VideoStream> m_streams;
};

}  // namespace

bool BrowserVideoLinkResolver::IsValidLink(std::string_view link) const {
    return ClassifyVideoLink(link) == VideoLinkKind::Hosting;
}

std::unique_ptr<VideoLinkRequest> BrowserVideoLinkResolver::FetchStreams(std::string_view /*link*/) {
    return std::make_unique<FailedRequest>();
}

std::unique_ptr<VideoLinkRequest> BrowserVideoLinkResolver::Prepare(const VideoStream& /*stream*/) {
    return std::make_unique<FailedRequest>();
}

}  // namespace sheetlens
