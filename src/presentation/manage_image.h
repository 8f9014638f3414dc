#pragma once

// The image presenter: shows a marker's picture on the image plane, flat or bent on a cylinder, from
// the content cache or downloaded (and then stored in the cache).
//
// getImage starts checkImage, which places the plane as dataList.image says, picks its material and
// hides it; then shows a cached picture in the same frame, or downloads it with the busy indicator and
// the progress bar running. A failed download shows the `noImage` picture and the retry panel, and
// stores nothing. unloadImage stops the check, abandons its download and hides the plane.
//
// The image plane is a scene object with an ImageView and a CurvedCanvas; it must not carry this
// presenter, since hiding the plane would stop the presenter's frame tasks.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/downloads.h"
#include "presentation/content_metadata.h"

namespace sheetlens {

class InternetConnection;
class manageLoaders;
class parseData;
class PopupControl;

class manageImage final : public ComponentOf<manageImage> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::parseData* parseData = nullptr;
    sheetlens::manageLoaders* manageLoaders = nullptr;
    sheetlens::InternetConnection* InternetConnection = nullptr;  // its RepeatDownload is the retry panel

    SceneObject* ImagePlane = nullptr;           // the plane in use; NormalImagePlane from set-up
    SceneObject* NormalImagePlane = nullptr;     // designer setting
    std::shared_ptr<Material> ImageTransparent;  // designer setting
    std::shared_ptr<Material> ImageOriginal;     // designer setting
    std::shared_ptr<Picture> noImage;            // designer setting: shown when a download fails
    bool cylinder = false;
    std::string DeviceDataPath;
    std::string checkImageCachePath;
    std::string imageName;
    std::shared_ptr<Texture> loadImage;         // decoded from the cache last, block-compressed
    std::shared_ptr<Texture> imageSaveTexture;  // downloaded last, uncompressed
    float PosX = 0;
    float PosY = 0;
    float PosZ = 0;
    float Scale = 0;
    std::int32_t Orientation = 0;
    std::shared_ptr<Download> www;  // the download in progress or finished last
    float RadiusValue = 0;
    std::int32_t BlendAngleValue = 0;

    // Kept for raising a message; no picture failure raises one.
    sheetlens::PopupControl* PopupControl = nullptr;

    // ---- Operations ----
    // Starts checkImage and returns; called by dispatch when the description has a picture.
    void getImage(const std::string& imageURL);
    // Stops the check (abandoning its download) and hides the plane; harmless when nothing is shown.
    void unloadImage();

    FrameTask checkImage(std::string imageURL);

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override;

  private:
    void CheckImageType(const content::Image& image);
    void PlaceFlat(const content::Image& image);
    void PlaceOnCylinder(const content::Image& image);
    // The working copies of position, orientation and scale.
    void CopyPlacement(const content::Image& image);
    void LoadImageFromCache();
    void SaveImageToCache();
    void ShowFailedDownload(const std::string& imageURL, const std::string& errorText);
    // Busy indicator off, plane shown, link button decided: the end of every check.
    void FinishShowing();
    void ShowPlane(bool shown);
    ImageView* PlaneView() const;
    // Frees a texture now, also when the plane's image view still shows it.
    void DestroyTexture(std::shared_ptr<Texture>& texture);

    TaskHandle m_check;
};

}  // namespace sheetlens
