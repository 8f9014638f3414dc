/*
 * Places the video plane flat or bent, drives the player and moves its frames into the plane's
 * texture. LoadVideo runs the steps in a fixed order: placement, plane on, player, material. The
 * placement methods fill working copies of position, scale and radius, and RecheckAlphaVideoScale
 * reads them when the player reports a frame size, to correct the height of videos with alpha.
 * Update swaps frames in while the player and the texture view exist. unloadVideo stops the tasks
 * and the player, then resets the plane for the next row.
 */
#include "presentation/manage_video.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "catalog/internet_connection.h"
#include "content_cache/manage_loaders.h"
#include "platform/storage_layout.h"
#include "platform/text.h"
#include "platform/video.h"
#include "presentation/curved_canvas.h"
#include "presentation/manage_music.h"
#include "presentation/parse_data.h"

namespace sheetlens {

namespace {

// Expects text that is already lower-case; both callers pass the result of AsciiLower.
bool IsCylinderType(std::string_view lowerType) {
    return lowerType == "cylinder" || lowerType == "cylindrical";
}

}  // namespace

void manageVideo::Start() {
    VideoPlane = NormalVideoPlane;
    if (VideoPlane != nullptr) {
        VideoPlane->SetActive(true);
    }
    parseData = FindObjectOfType<sheetlens::parseData>();
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
    manageMusic = FindObjectOfType<sheetlens::manageMusic>();
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    if (VideoPlane != nullptr) {
        rt = VideoPlane->rectTransform();
        m_textureView = VideoPlane->GetComponent<TextureView>();
        m_curve = VideoPlane->GetComponent<CurvedCanvas>();
        // A missing component is only reported here. The later methods test these pointers
        // themselves and skip the steps that need them.
        if (rt == nullptr || m_textureView == nullptr) {
            log().Error("The video plane {} needs a rect transform and a texture view", VideoPlane->name());
        }
    }
    DeviceDataPath = ChooseDataDirectory(platform());
    _videoServices = platform().videoLinkResolver.get();

    // A player set on the presenter takes precedence over the platform's own. Either may be null,
    // and playback is then skipped while the plane is still placed.
    m_player = VideoPlayer != nullptr ? VideoPlayer : platform().videoPlayer.get();
    if (m_player != nullptr) {
        // The player may report a size after this presenter is gone (scene change): the handle says so.
        m_player->SetFrameSizeHandler([self = Weak<manageVideo>(this)] {
            if (manageVideo* presenter = self.get()) {
                presenter->RecheckAlphaVideoScale();
            }
        });
        m_player->SetErrorHandler([self = Weak<manageVideo>(this)](const std::string& errorText) {
            if (manageVideo* presenter = self.get()) {
                presenter->log().Error("The video cannot be played: {}", errorText);
            }
        });
    }
}

void manageVideo::Update() {
    if (m_player == nullptr || m_textureView == nullptr) {
        return;
    }
    // Unloading clears the texture; the first frame of the next video brings a new one.
    if (!m_textureView->texture) {
        m_textureView->texture = std::make_shared<Texture>();
    }
    // The frame's pixels change hands with the texture's old ones: nothing is copied here.
    Texture& texture = *m_textureView->texture;
    // The revision rises only when a frame was really swapped in, so it tells a reader of the
    // texture whether the pixels changed.
    if (m_player->SwapFrame(texture.image)) {
        ++texture.revision;
    }
}

void manageVideo::OnDestroy() {
    if (m_player != nullptr) {
        // Both handlers are taken back because the player can be the platform's and outlive this
        // presenter.
        m_player->SetFrameSizeHandler(nullptr);
        m_player->SetErrorHandler(nullptr);
    }
}

void manageVideo::RemapReferences(const CloneMap& map) {
    map.Remap(NormalVideoPlane);
    map.Remap(VideoPlane);
    map.Remap(rt);
}

void manageVideo::getVideo(const std::string& videoURL) {
    // The indicator goes on before the task starts, so it already shows while the cache is being
    // checked.
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(true);
    }
    StartTask(CheckVideoCache(videoURL));
}

void manageVideo::LoadVideo(const std::string& videoURL) {
    // Placement comes before the player is loaded, because a reported frame size triggers
    // RecheckAlphaVideoScale, which works with the Scale and RadiusValue set here.
    CheckVideoType();
    TurnOnVideoPlane();
    log().Info("LoadVideo: " + videoURL);
    if (m_player != nullptr) {
        // The material follows in CheckTransparency; the player must know the packing before it opens.
        m_player->SetPackedAlpha(parseData != nullptr && parseData->dataList.video.material == "VideoAlpha");
        m_player->Load(videoURL);
        m_player->Play();
    }
    CheckTransparency();
}

void manageVideo::TurnOnVideoPlane() {
    // unloadVideo switches off both the object and its texture view, so both have to be switched
    // on again.
    if (VideoPlane != nullptr) {
        VideoPlane->SetActive(true);
    }
    if (m_textureView != nullptr) {
        m_textureView->SetEnabled(true);
    }
}

void manageVideo::CheckVideoType() {
    const std::string type = parseData != nullptr ? parseData->dataList.video.type : std::string();
    const std::string lowerType = AsciiLower(type);
    // The type is matched without regard to case, so "Cylinder" bends the plane. An empty or
    // unknown type takes the flat branch.
    if (!type.empty() && IsCylinderType(lowerType)) {
        log().Info("2. " + lowerType);
        cylinder = true;
        AdjustCylinderVideoTransform();
    } else {
        cylinder = false;
        AdjustVideoRectTransform();
    }
}

void manageVideo::CopyPlacement() {
    // Without parse data the earlier values stay and are applied again by the caller.
    if (parseData == nullptr) {
        return;
    }
    const content::Video& video = parseData->dataList.video;
    PosX = video.position.x;
    PosY = video.position.y;
    PosZ = video.position.z;
    Orientation = video.orientation;
    Scale = video.scale;
}

void manageVideo::AdjustVideoRectTransform() {
    // Flat and bent videos share one plane, so bending left on by an earlier cylinder row has to
    // be switched off.
    if (m_curve != nullptr) {
        m_curve->SetVertexBending(false);
    }
    CopyPlacement();
    if (rt == nullptr) {
        return;
    }
    rt->SetAnchoredPosition3D(glm::vec3(PosX, PosY, PosZ));
    // A flat plane is tilted about its x axis, while the cylinder version turns about y: an
    // orientation of 90 gives (90, 0, 0) here and (0, 90, 0) there.
    rt->SetLocalEulerAngles(glm::vec3(static_cast<float>(Orientation), 0, 0));
    // A zero scale would make the plane vanish, so the present scale is kept; after unloadVideo
    // that is 1.
    if (Scale != 0) {
        rt->localScale = glm::vec3(Scale);
    } else {
        log().Info("Issue with the Scale size: {}", Scale);
    }
}

void manageVideo::AdjustCylinderVideoTransform() {
    if (m_curve != nullptr) {
        m_curve->SetVertexBending(true);
    }
    CopyPlacement();
    if (parseData != nullptr) {
        RadiusValue = parseData->dataList.video.CylinderRadius;
        BlendAngleValue = parseData->dataList.video.CylinderBlendAngle;
    }
    if (m_curve != nullptr) {
        m_curve->SetAngle(BlendAngleValue);
    }
    if (rt == nullptr) {
        return;
    }
    rt->SetAnchoredPosition3D(glm::vec3(PosX, PosY, PosZ));
    rt->SetLocalEulerAngles(glm::vec3(0, static_cast<float>(Orientation), 0));
    // The radius is not tested: a radius of 0 gives a plane of no width, as the row asks.
    if (Scale != 0) {
        // The radius sets width and depth and the scale sets the height: radius 2 with scale 0.5
        // gives (2, 0.5, 2).
        rt->localScale = glm::vec3(RadiusValue, Scale, RadiusValue);
    } else {
        log().Info("Issue with the Scale size: {}", Scale);
    }
}

void manageVideo::CheckTransparency() {
    if (m_textureView == nullptr || parseData == nullptr) {
        return;
    }
    // The comparison is exact and case-sensitive, as in LoadVideo and RecheckAlphaVideoScale, so
    // the player's packing, the material and the rescaling agree.
    m_textureView->material = parseData->dataList.video.material == "VideoAlpha" ? VideoAlpha : VideoOriginal;
}

void manageVideo::RecheckAlphaVideoScale() {
    if (parseData == nullptr || m_player == nullptr) {
        return;
    }
    const content::Video& video = parseData->dataList.video;
    // The exact word "cylinder" keeps its cylinder scale; only other spellings are rescaled below.
    if (video.material != "VideoAlpha" || video.type == "cylinder") {
        return;
    }
    const int width = m_player->FrameWidth();
    const int height = m_player->FrameHeight();
    // A player that reports no size gives nothing to divide by; the plane keeps its placement.
    if (width <= 0 || height <= 0) {
        return;
    }
    // This is the height divided by half the frame's width. A frame of 3840 by 1080 gives 2160 /
    // 3840 = 0.5625, the height of a 16:9 picture of width 1.
    calculate = static_cast<float>(2 * height) / static_cast<float>(width);
    log().Info("Calculate Result: {}", calculate);
    // A square frame is the exception: the formula would give 2, but the plane keeps its height
    // with a factor of 1.
    rescale = height == width ? 1.0F : calculate;
    if (rt == nullptr) {
        return;
    }
    if (video.type.empty()) {
        log().Info("Set Video Scale: {} * {}", Scale, rescale);
        // Only the height changes: scale 2 with a factor of 0.5625 gives (2, 1.125, 2). It is
        // computed from Scale and not from the present localScale, so repeated size reports do not
        // add up.
        rt->localScale = glm::vec3(Scale, Scale * rescale, Scale);
        return;
    }
    const std::string lowerType = AsciiLower(video.type);
    log().Info("1. " + lowerType);
    // Spellings such as "Cylinder" and "cylindrical" arrive here. The radius stays on x and z, and
    // only the height is corrected.
    if (IsCylinderType(lowerType)) {
        rt->localScale = glm::vec3(RadiusValue, Scale * rescale, RadiusValue);
    }
}

void manageVideo::unloadVideo() {
    // The tasks stop first, so a cache step still running cannot start a video after the player
    // has been unloaded.
    StopAllTasks();
    if (rt != nullptr) {
        // Back to 1 so that a next row with a zero scale does not inherit this video's size.
        rt->localScale = glm::vec3(1);
    }
    if (m_player != nullptr) {
        m_player->Stop();
        m_player->Unload();
    }
    cylinder = false;
    if (VideoPlane != nullptr) {
        VideoPlane->SetActive(false);
    }
    if (m_textureView != nullptr) {
        m_textureView->SetEnabled(false);
    }
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(false);
    }
    if (m_textureView != nullptr) {
        // Dropping the texture keeps this video's last frame from showing when the plane is
        // switched on again.
        m_textureView->texture.reset();
    }
}

void manageVideo::ShowRetryPanel(const std::string& message) {
    if (InternetConnection != nullptr) {
        InternetConnection->ShowRepeatDownload(message);
    }
}

void manageVideo::FailDownload(const std::string& errorText) {
    // Called without a message, so the panel gets the default one; the error text goes only to the
    // log.
    ShowRetryPanel();
    log().Error("WWW download had an error/ check internet connection" + errorText);
}

}  // namespace sheetlens
