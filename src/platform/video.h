#pragma once

// Video playback and video link resolution.
//
// VideoPlayer plays one local file (a "file://" URL from the content cache) into a frame image that
// the renderer draws on the video plane. Videos are never streamed.
// VideoLinkResolver turns a video-hosting page link into the streams of its video and prepares a stream
// so that its direct link can be downloaded. Picking the stream is the app's choice, so a stream
// carries what that pick compares.
//
// Both advance only when pumped, which the main loop does once per frame; their notifications run
// inside Update / Pump, on the main loop. Failures never throw: a file the player cannot open leaves it
// without a prepared video (frame size 0) and with an error text, a resolver request ends with an error
// text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace sheetlens {

class VideoPlayer {
  public:
    using FrameSizeHandler = std::function<void()>;
    using ErrorHandler = std::function<void(const std::string& errorText)>;

    virtual ~VideoPlayer() = default;

    // Applies to the next Load: the video packs its picture in the left half of each frame and the
    // picture's alpha mask (as grey levels) in the right half. Frames then come out half as wide, with
    // the mask in their alpha channel; FrameWidth stays the decoded width.
    virtual void SetPackedAlpha(bool packed) = 0;
    // Releases whatever was loaded, then opens and prepares `fileUrl`.
    virtual void Load(std::string_view fileUrl) = 0;
    // Plays at once when prepared, otherwise as soon as preparation ends.
    virtual void Play() = 0;
    // Stop and Unload do no harm when nothing is loaded. Unload releases the video and its frame.
    virtual void Stop() = 0;
    virtual void Unload() = 0;

    // Pixels of the decoded video; 0 until a video is prepared, and for a video that failed.
    virtual int FrameWidth() const = 0;
    virtual int FrameHeight() const = 0;
    // Why the loaded video cannot be shown; empty while it can (or nothing is loaded).
    virtual const std::string& ErrorText() const = 0;

    // When a frame newer than the last one taken is due, swaps it into `frame` and returns true; the
    // pixels `frame` held go back to the player to be filled again, so showing a frame copies nothing.
    // False, with `frame` untouched, when nothing new is due.
    virtual bool SwapFrame(Image& frame) = 0;

    // Called once for every newly prepared video, as soon as its frame size is known.
    virtual void SetFrameSizeHandler(FrameSizeHandler handler) = 0;
    // Called once for every loaded video that cannot be opened or decoded, with ErrorText.
    virtual void SetErrorHandler(ErrorHandler handler) = 0;

    // Advances preparation and playback to `timeSeconds` of the engine's clock; handlers run from here.
    virtual void Update(double timeSeconds) = 0;
};

// One rendition of a hosted video.
struct VideoStream {
    // Vertical resolution in pixels; negative when unknown.
    int resolution = -1;
    // Audio bit rate; negative when unknown (also for streams without sound).
    int audioBitrate = -1;
    // From the video-hosting service itself: Prepare it before downloading its url.
    bool videoHosting = false;
    // The direct link.
    std::string url;
};

// A running resolver request. Destroying it abandons the request.
class VideoLinkRequest {
  public:
    virtual ~VideoLinkRequest() = default;

    virtual bool IsDone() const = 0;
    // Empty while running and after success.
    virtual const std::string& ErrorText() const = 0;
    // After success: the video's streams for a stream-list fetch (possibly none), the one prepared
    // stream for a preparation. Empty otherwise.
    virtual const std::vector<VideoStream>& Streams() const = 0;

    bool Succeeded() const { return IsDone() && ErrorText().empty(); }
    bool Failed() const { return IsDone() && !ErrorText().empty(); }
};

class VideoLinkResolver {
  public:
    virtual ~VideoLinkResolver() = default;

    // Whether the link belongs to a service this resolver handles.
    virtual bool IsValidLink(std::string_view link) const = 0;
    // Never null; a link that cannot be fetched gives a request that fails.
    virtual std::unique_ptr<VideoLinkRequest> FetchStreams(std::string_view link) = 0;
    // Makes the stream's direct link downloadable (deciphering its signature where the service requires
    // it, with the resolver's own decipher setting). Never null.
    virtual std::unique_ptr<VideoLinkRequest> Prepare(const VideoStream& stream) = 0;
    // Why no link can be resolved on this platform, in words for the user; empty where links are.
    virtual std::string Unavailable() const { return {}; }

    // Advances every request by one step. The resolver must outlive its requests.
    virtual void Pump() = 0;
};

}  // namespace sheetlens
