#pragma once

// The video presenter: plays a marker's video on the video plane, always from the content cache.
//
// getVideo turns the busy indicator on and starts the cache step (video_cache.cpp), which finds the
// file in the cache or fetches it (resolving video-hosting links, rewriting shared-drive links), plays
// the row's audio first when there is one, and hands the file URL to LoadVideo. LoadVideo places the
// plane flat or on a cylinder, shows it and plays; the player's frame-size notification then corrects
// a transparent video's height (RecheckAlphaVideoScale). unloadVideo stops all of it and hides the plane.
//
// The player and the link resolver are platform services shared by the scene; this presenter is their
// only user. The plane must be a UI object carrying a TextureView (the frames are copied into its
// texture) and a CurvedCanvas (the cylinder bend).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class CurvedCanvas;
class InternetConnection;
class manageLoaders;
class manageMusic;
class parseData;
class VideoLinkResolver;
class VideoPlayer;

class manageVideo final : public ComponentOf<manageVideo> {
  public:
    // Designer setting: the player that draws into the plane's texture view. When left unset the
    // platform's player is used.
    sheetlens::VideoPlayer* VideoPlayer = nullptr;
    sheetlens::manageLoaders* manageLoaders = nullptr;
    sheetlens::parseData* parseData = nullptr;
    sheetlens::manageMusic* manageMusic = nullptr;
    sheetlens::InternetConnection* InternetConnection = nullptr;
    SceneObject* NormalVideoPlane = nullptr;  // designer setting
    SceneObject* VideoPlane = nullptr;
    std::shared_ptr<Material> VideoAlpha;     // designer setting
    std::shared_ptr<Material> VideoOriginal;  // designer setting
    bool cylinder = false;
    float PosX = 0;
    float PosY = 0;
    float PosZ = 0;
    float Scale = 0;
    std::int32_t Orientation = 0;
    float rescale = 0;
    float calculate = 0;
    float RadiusValue = 0;
    std::int32_t BlendAngleValue = 0;
    std::string DeviceDataPath;
    std::string YouTubeURL;
    std::string YoutubeFileName;
    std::string YouTubeURL_mp4;
    std::string checkFileCachePath;
    std::vector<std::string> showVideoName;
    std::string videoName;
    RectTransform* rt = nullptr;
    sheetlens::VideoLinkResolver* _videoServices = nullptr;

    // ---- Operations ----
    // Starts the cache step and returns; called by dispatch when the row has a video.
    void getVideo(const std::string& videoURL);
    // Stops the cache step with everything it runs, the player, and hides the plane.
    void unloadVideo();
    // Bound to the player's frame-size notification.
    void RecheckAlphaVideoScale();
    void TurnOnVideoPlane();
    // Places, shows and plays the cached file at `videoURL` (a file URL).
    void LoadVideo(const std::string& videoURL);

    // ---- The cache step (video_cache.cpp) ----
    // Finds or fetches the video, plays the row's audio, then LoadVideo; also after a failed download.
    FrameTask CheckVideoCache(std::string videoURL);
    // Resolves a video-hosting link into YouTubeURL_mp4; empty when that fails.
    FrameTask GetYouTubeLinkRoutine(std::string url);
    // Downloads `videoURL` into the cache under `VideoName`; writes nothing when the download fails.
    FrameTask PreloadVideo(std::string videoURL, std::string VideoName);

  protected:
    void Start() override;
    // Copies each newly decoded frame into the texture view's texture.
    void Update() override;
    void OnDestroy() override;
    void RemapReferences(const CloneMap& map) override;

  private:
    void CheckVideoType();
    void AdjustVideoRectTransform();
    void AdjustCylinderVideoTransform();
    void CheckTransparency();
    // The working copies of placement, taken from dataList.video.
    void CopyPlacement();
    // `message`: what the panel says instead of its own text.
    void ShowRetryPanel(const std::string& message = {});
    // A failed or refused download: the retry panel comes up, the busy indicator stays on.
    void FailDownload(const std::string& errorText);

    sheetlens::VideoPlayer* m_player = nullptr;
    // Why the last link could not be resolved at all on this platform; empty otherwise.
    std::string m_unresolvable;
    TextureView* m_textureView = nullptr;
    CurvedCanvas* m_curve = nullptr;
};

}  // namespace sheetlens
