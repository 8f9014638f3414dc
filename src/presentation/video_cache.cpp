// The video presenter's cache step: naming a video link, finding its file in the content cache or
// fetching it (through the link resolver for video-hosting links), the row's audio, then LoadVideo.
//
// All three tasks run on the video presenter, nested in CheckVideoCache, so unloadVideo stops the
// resolution, the download and the audio preload with it. Requests and downloads live in the task
// frames: stopping a task abandons them, and nothing is written before a download has succeeded.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/internet_connection.h"
#include "content_cache/manage_loaders.h"
#include "platform/downloads.h"
#include "platform/files.h"
#include "platform/partial_file.h"
#include "platform/storage_layout.h"
#include "platform/video.h"
#include "platform/video_file_check.h"
#include "presentation/best_stream.h"
#include "presentation/manage_music.h"
#include "presentation/manage_video.h"
#include "presentation/parse_data.h"
#include "presentation/progress_poll.h"

namespace sheetlens {

namespace {

PredicateAwaiter WaitForRequest(const VideoLinkRequest& request) {
    return WaitUntil([&request] { return request.IsDone(); });
}

}  // namespace

FrameTask manageVideo::CheckVideoCache(std::string videoURL) {
    YouTubeURL = videoURL;
    // The one naming function of the cache: the preloading's version check derives the same names, also
    // the fallback names of links whose id would not make a file name.
    YoutubeFileName = VideoCacheName(videoURL);
    switch (ClassifyVideoLink(videoURL)) {
        case VideoLinkKind::Hosting:
            break;
        case VideoLinkKind::Drive:
            YouTubeURL = VideoDownloadUrl(videoURL);
            break;
        case VideoLinkKind::Plain:
            showVideoName = SplitAtSlashes(videoURL);
            videoName = showVideoName.back();
            break;
    }
    checkFileCachePath = CachePath(DeviceDataPath, YoutubeFileName);
    const std::string audioURL = parseData != nullptr ? parseData->dataList.audio.url : std::string();

    if (platform().files->Exists(checkFileCachePath)) {
        log().Info("(Video) was already downloaded: " + YoutubeFileName + "  LOADING VIDEO... ");
        if (manageLoaders != nullptr) {
            manageLoaders->TurnOnTriangleLoader(false);
        }
        if (!audioURL.empty() && manageMusic != nullptr) {
            // The audio starts playing from inside its preload, just before the video.
            co_await manageMusic->PreloadMusic(audioURL);
        }
        LoadVideo(FileUrl(checkFileCachePath));
        co_return;
    }

    log().Info("Downloading Video: " + checkFileCachePath);
    if (ClassifyVideoLink(YouTubeURL) == VideoLinkKind::Hosting) {
        co_await GetYouTubeLinkRoutine(YouTubeURL);
        if (YouTubeURL_mp4.empty()) {
            // The resolution has said what went wrong; the network did not fail, so no download is tried
            // and no network error is reported. Retry still dispatches the marker again.
            ShowRetryPanel(m_unresolvable);
        } else {
            co_await PreloadVideo(YouTubeURL_mp4, YoutubeFileName);
        }
    } else {
        co_await PreloadVideo(YouTubeURL, YoutubeFileName);
    }
    if (!audioURL.empty() && manageMusic != nullptr) {
        log().Info("Download music from video script");
        co_await manageMusic->PreloadMusic(audioURL);
    }
    // Also after a failed download: the player is handed the missing file and shows nothing.
    log().Info("Downloaded. Starting: " + YoutubeFileName);
    LoadVideo(FileUrl(checkFileCachePath));
}

FrameTask manageVideo::GetYouTubeLinkRoutine(std::string url) {
    // Cleared first, so a failed resolution never downloads the previous video under this name.
    YouTubeURL_mp4.clear();
    m_unresolvable.clear();
    if (_videoServices == nullptr) {
        log().Error("no video link resolver configured");
        co_await NextFrame();
        co_return;
    }
    m_unresolvable = _videoServices->Unavailable();
    if (!m_unresolvable.empty()) {
        log().Error("{}: {}", m_unresolvable, url);
        co_await NextFrame();
        co_return;
    }
    if (!_videoServices->IsValidLink(url)) {
        log().Error("The video link resolver does not handle this link: {}", url);
        co_await NextFrame();
        co_return;
    }

    std::optional<VideoStream> picked;
    {
        const std::unique_ptr<VideoLinkRequest> fetch = _videoServices->FetchStreams(url);
        co_await WaitForRequest(*fetch);
        if (fetch->Succeeded()) {
            picked = PickBestStream(fetch->Streams(), kNoStreamLimit, kNoStreamLimit);
        } else {
            log().Error("[Corvillax.GetVideos] {}", fetch->ErrorText());
        }
    }
    if (!picked) {
        log().Error("[Corvillax.VideoPathPreparing] Can't get service video information");
        co_await NextFrame();
        co_return;
    }

    if (picked->videoHosting) {
        const std::unique_ptr<VideoLinkRequest> preparation = _videoServices->Prepare(*picked);
        co_await WaitForRequest(*preparation);
        if (preparation->Failed()) {
            // The stream's link stays as listed; its download then fails or plays as the service allows.
            log().Error("[Corvillax.Decrypt] {}", preparation->ErrorText());
        } else if (!preparation->Streams().empty()) {
            picked = preparation->Streams().front();
        }
    }
    YouTubeURL_mp4 = picked->url;
    log().Info("YOUTUBE URL (PATH): " + YouTubeURL_mp4);
    co_await NextFrame();
}

FrameTask manageVideo::PreloadVideo(std::string videoURL, std::string VideoName) {
    const std::string VideoURLPath = CachePath(DeviceDataPath, VideoName);
    // Links come from the sheet or the resolver: only remote files are fetched, never local ones.
    if (!IsRemoteContentUrl(videoURL)) {
        log().Error("Video link refused, only http and https are fetched: \"{}\"", videoURL);
        FailDownload("link refused");
        co_return;
    }

    // Straight to disk, under a name of its own until it has shown it is a video.
    const std::string unchecked = CachePath(DeviceDataPath, "." + VideoName + std::string(kUncheckedSuffix));
    std::unique_ptr<Download> download =
        platform().downloads->Start(DownloadRequest{videoURL, unchecked, DownloadKind::Video});
    co_await ShowContentProgress(*download, manageLoaders);

    if (download->Failed()) {
        FailDownload(download->ErrorText());
        co_return;
    }
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(false);
    }
    download.reset();
    if (VideoFileCheck* check = platform().videoCheck.get()) {
        if (const Status opens = check->Check(unchecked); !opens) {
            // An error page under status 200 would be played from the cache from then on.
            (void)platform().files->Delete(unchecked);
            log().Error("Video not cached, the download does not open as a video: {} ({})", videoURL,
                        opens.error());
            FailDownload("not a video");
            co_return;
        }
    }
    const Status saved = platform().files->Rename(unchecked, VideoURLPath);
    if (!saved) {
        (void)platform().files->Delete(unchecked);
        // Nothing is under the cache name; the player is handed the missing file like after a failure.
        log().Error("Video could not be saved: {} ({})", VideoURLPath, saved.error());
        co_return;
    }
    log().Info("File Saved (Video): " + VideoURLPath);
}

}  // namespace sheetlens
