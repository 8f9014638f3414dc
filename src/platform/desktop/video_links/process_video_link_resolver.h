#pragma once

// Video link resolution by an external resolver program.
//
// The program is started without a shell, as `command` followed by the link as one more argument,
// with no input, in a process group of its own. It must print one JSON document on standard output
// and exit with status 0:
//
//   {"streams": [{"url": "https://...", "resolution": 720, "audioBitrate": 128}, ...]}
//
// (a plain list of streams is taken as well). "resolution" and "audioBitrate" are optional (unknown:
// negative); a stream whose url is not http or https is dropped. Any other exit, a non-JSON output, an
// output of more than `maxOutputBytes` or a run longer than `timeout` fails the request with an error
// text (the first line the program wrote on its error output, when it wrote one). A program that runs
// too long, or whose request is abandoned, is killed with its process group and reaped at once. Nothing
// from its output reaches a shell or a path: the stream links only go to the download service.
//
// The program gives direct links, so preparing a stream changes nothing. Requests advance in Pump,
// which never blocks.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video.h"

namespace sheetlens {

struct VideoLinkResolverSettings {
    // The program's path and its fixed arguments; empty turns resolution off.
    std::vector<std::string> command;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    std::size_t maxOutputBytes = 1024 * 1024;
};

// The resolver that comes with the viewer, for settings that name none: scripts/resolve-video-link,
// which asks yt-dlp. It is taken when yt-dlp is on the PATH, from the executable's ../share/sheetlens
// (an installed viewer) or else from the source tree's scripts folder (a build tree), and run as
// {script, "--"} so that the link that follows can never read as an option.
struct DefaultVideoLinkResolver {
    std::vector<std::string> command;  // empty: there is none
    std::string notice;                // empty, or why there is none, for the log
};
// `executable`: the running program's path; `sourceScripts`: the source tree's scripts folder; `path`:
// the PATH variable's value.
DefaultVideoLinkResolver FindDefaultVideoLinkResolver(const std::string& executable,
                                                      const std::string& sourceScripts,
                                                      std::string_view path);

// Streams from the program's output; nullopt when it is not a stream list.
std::optional<std::vector<VideoStream>> ParseResolverOutput(std::string_view output);

class ProcessVideoLinkResolver final : public VideoLinkResolver {
  public:
    explicit ProcessVideoLinkResolver(VideoLinkResolverSettings settings);
    ~ProcessVideoLinkResolver() override;
    ProcessVideoLinkResolver(const ProcessVideoLinkResolver&) = delete;
    ProcessVideoLinkResolver& operator=(const ProcessVideoLinkResolver&) = delete;

    // http(s) links of the video-hosting service (the "youtu" rule of the cache names).
    bool IsValidLink(std::string_view link) const override;
    std::unique_ptr<VideoLinkRequest> FetchStreams(std::string_view link) override;
    std::unique_ptr<VideoLinkRequest> Prepare(const VideoStream& stream) override;
    void Pump() override;

    // Whether the command names a program that can be run.
    static bool CanRun(const std::vector<std::string>& command);

  private:
    struct Run;
    class Request;

    VideoLinkResolverSettings m_settings;
    std::vector<std::weak_ptr<Run>> m_running;
};

}  // namespace sheetlens
