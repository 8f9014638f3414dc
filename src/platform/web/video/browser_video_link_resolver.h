#pragma once

// Video-hosting links in the browser: the desktop resolves them with a resolver program, which a web
// page cannot run, so every link is answered at once with the text that says so.

#include <memory>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace sheetlens {

class BrowserVideoLinkResolver final : public VideoLinkResolver {
  public:
    static constexpr std::string_view kUnavailableText =
        "Video-hosting links need the desktop viewer's video link resolver; in the browser, link the "
        "video file itself";

    bool IsValidLink(std::string_view link) const override;
    std::unique_ptr<VideoLinkRequest> FetchStreams(std::string_view link) override;
    std::unique_ptr<VideoLinkRequest> Prepare(const VideoStream& stream) override;
    std::string Unavailable() const override { return std::string(kUnavailableText); }
    void Pump() override {}
};

}  // namespace sheetlens
