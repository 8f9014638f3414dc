/*
 * Hands a recognised marker's content, given as a sheet row or as JSON text, to the presenters.
 * Both entry points take the same path: keep the input for a retry, record the target, unload what
 * is shown, fill dataList, start the presenters, then hang the content root on the target. The
 * presenters work from dataList, so it has to be filled before the first one starts. A retry
 * re-enters the same path with m_repeating set, which changes how the target is recorded and
 * chosen.
 */
#include "presentation/parse_data.h"

#include <algorithm>
#include <iterator>

#include "content_cache/manage_loaders.h"
#include "presentation/manage_image.h"
#include "presentation/manage_model.h"
#include "presentation/manage_music.h"
#include "presentation/manage_video.h"
#include "presentation/manage_website.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {

// Each of these pointers is tested for null before use, so a missing one only drops its own part
// of the work.
void parseData::Start() {
    ImageTrackableBehaviour = FindObjectOfType<ImageTrackerBehaviour>();
    manageImage = FindObjectOfType<sheetlens::manageImage>();
    manageVideo = FindObjectOfType<sheetlens::manageVideo>();
    manageWebsite = FindObjectOfType<sheetlens::manageWebsite>();
    manageMusic = FindObjectOfType<sheetlens::manageMusic>();
    manageModel = FindObjectOfType<sheetlens::manageModel>();
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
}

void parseData::parseSpreadsheetMetadata(const MarkerRowContent& row) {
    tempRepeatMetadataSpreadsheet = row;
    cloud = false;
    spreadsheet = true;
    NoteContentTarget();
    log().Info("STARTED parseSpreadsheetMetadata");
    // Comes before the record changes, because the video's running cache step reads the audio link
    // from dataList.
    unloadAll();

    // Copied member by member into the held record, in this order; the rest of dataList stays.
    content::Image& image = dataList.image;
    image.url = row.ImageURL;
    image.scale = row.ImageScale;
    image.orientation = row.ImageOrientation;
    image.position = {row.ImagePositionX, row.ImagePositionY, row.ImagePositionZ};
    image.lookAt = row.ImageLookAt;
    image.material = row.ImageMaterial;
    image.type = row.ImageType;
    image.CylinderRadius = row.ImageCylinderRadius;
    image.CylinderBlendAngle = row.ImageCylinderBlendAngle;
    dataList.audio.url = row.AudioURL;
    dataList.audio.volume = row.AudioVolume;
    content::Video& video = dataList.video;
    video.url = row.VideoURL;
    video.scale = row.VideoScale;
    video.orientation = row.VideoOrientation;
    video.position = {row.VideoPositionX, row.VideoPositionY, row.VideoPositionZ};
    video.lookAt = row.VideoLookAt;
    video.material = row.VideoMaterial;
    video.type = row.VideoType;
    video.CylinderRadius = row.VideoCylinderRadius;
    video.CylinderBlendAngle = row.VideoCylinderBlendAngle;
    content::AssetTransform& transform = dataList.asset.transform;
    dataList.asset.url = row.AssetBundleURL;
    transform.position = {row.AssetPositionX, row.AssetPositionY, row.AssetPositionZ};
    transform.roatiotion = {static_cast<float>(row.AssetOrientationX),
                            static_cast<float>(row.AssetOrientationY),
                            static_cast<float>(row.AssetOrientationZ)};
    transform.scale = {row.AssetScaleX, row.AssetScaleY, row.AssetScaleZ};
    dataList.asset.AssetLookAt = row.AssetLookAt;
    dataList.link = row.Link;

    manageContent();
    AttachContentRoot();
    log().Info("STOPED parseSpreadsheetMetadata");
}

void parseData::parseMetadata(const std::string& json) {
    tempRepeatMetadataCloud = json;
    cloud = true;
    spreadsheet = false;
    NoteContentTarget();
    unloadAll();
    Result<ContentMetadata> read = ReadContentMetadata(json);
    if (!read) {
        // Not a description of this shape: nothing is shown.
        log().Error("Metadata is not a content description: {}", read.error());
        // The unload has already happened by now, and dataList still holds the previous content.
        return;
    }
    // Replaces the whole record, while the sheet path overwrites just the members it names.
    dataList = std::move(read).value();
    manageContent();
    AttachContentRoot();
}

void parseData::manageContent() {
    // A fixed order, not the kind table's: video first, and a row with a video and an audio track
    // leaves its audio to the video presenter (see manageMusic::getMusic).
    if (!dataList.video.url.empty() && manageVideo != nullptr) {
        manageVideo->getVideo(dataList.video.url);
    }
    if (!dataList.image.url.empty() && manageImage != nullptr) {
        manageImage->getImage(dataList.image.url);
    }
    if (!dataList.audio.url.empty() && manageMusic != nullptr) {
        manageMusic->getMusic(dataList.audio.url);
    }
    if (!dataList.asset.url.empty() && manageModel != nullptr) {
        manageModel->getModel(dataList.asset.url);
    }
    // The iterator form: the web build's C++ library has no range algorithms yet.
    const bool nothingFilled =
        std::none_of(std::begin(kContentKinds), std::end(kContentKinds), [this](const ContentKindInfo& kind) {
            return kind.presented && !ContentUrl(dataList, kind.kind).empty();
        });
    // Only a log line: the link below is still stored and the callers still attach the root.
    if (nothingFilled) {
        log().Info("Error - UNDEFINED BEHAVIOUR");
    }
    if (manageWebsite != nullptr) {
        // Stored even when empty, so the previous marker's link does not stay behind the button.
        manageWebsite->URL = dataList.link;
    }
}

SceneObject* parseData::CurrentTarget() const {
    return ImageTrackableBehaviour != nullptr ? ImageTrackableBehaviour->CurrentCloudTracker() : nullptr;
}

void parseData::NoteContentTarget() {
    // For example, A is found and dispatched, then the tracker names B: a retry keeps A, while a
    // fresh dispatch records B, or null when no target is named.
    if (!m_repeating) {
        m_contentTarget = CurrentTarget();
    }
}

// With A shown, the found of B records B; the lost of A that follows compares B with A and gets
// false, so B's content stays.
bool parseData::ShowsContentOf(const SceneObject& target) const {
    const SceneObject* shown = m_contentTarget.get();
    return shown == nullptr || shown == &target;
}

void parseData::AttachContentRoot() {
    SceneObject* target = CurrentTarget();
    // A retry while the marker is in view puts its content back on it: outside a found the tracker
    // names whichever target it examined last, which may be one that was lost.
    if (m_repeating) {
        SceneObject* shown = m_contentTarget.get();
        const auto* controller = shown != nullptr ? shown->GetComponent<ImageTargetController>() : nullptr;
        // When the recorded target is lost or destroyed, the one the tracker names now is used
        // instead.
        if (controller != nullptr && controller->Tracked()) {
            target = shown;
        }
    }
    if (target == nullptr || ARContent == nullptr) {
        return;
    }
    log().Info("SET PARENT (AR CONTENT)");
    ARContent->gameObject().SetParent(target);
    // The pose is set anew after the change of parent, so it counts from the new target and
    // nothing carries over from the former one.
    ARContent->localScale = glm::vec3(1);
    ARContent->localPosition = glm::vec3(0);
    ARContent->SetLocalEulerAngles(glm::vec3(-90, 0, 0));
}

// Does nothing before the first dispatch, when neither flag is set. m_repeating covers just the
// dispatch itself; tasks the presenters start run on after it is cleared.
void parseData::RepeatDownload() {
    m_repeating = true;
    if (cloud) {
        // Passes the held string itself; assigning a std::string to itself leaves it unchanged.
        parseMetadata(tempRepeatMetadataCloud);
    } else if (spreadsheet && tempRepeatMetadataSpreadsheet) {
        // A copy, because the call assigns its argument to the very optional this row sits in.
        const MarkerRowContent row = *tempRepeatMetadataSpreadsheet;
        parseSpreadsheetMetadata(row);
    }
    m_repeating = false;
}

void parseData::unloadAll() {
    log().Info("<color=red> Unload All </color>");
    UnloadPresenters();
    if (manageLoaders != nullptr) {
        manageLoaders->UnloadLinkButton();
    }
}

void parseData::unloadContent() {
    log().Info("<color=red> Unload Content </color>");
    UnloadPresenters();
}

// The website presenter is left out: its URL stays until the next manageContent.
void parseData::UnloadPresenters() {
    if (manageImage != nullptr) {
        manageImage->unloadImage();
    }
    if (manageVideo != nullptr) {
        manageVideo->unloadVideo();
    }
    if (manageMusic != nullptr) {
        manageMusic->unloadMusic();
    }
    if (manageModel != nullptr) {
        manageModel->unloadModel();
    }
}

}  // namespace sheetlens
