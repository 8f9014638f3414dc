/*
 * Shows a marker's picture on the image plane, taken from the data directory if it is stored there
 * and downloaded otherwise. getImage starts checkImage, a frame task that places and hides the
 * plane, obtains the picture and ends in FinishShowing, which makes the plane visible again. The
 * steps of a check share working fields: the name and cache path are set before the cache is read
 * or written, and the downloaded texture before it is saved. Start has to run first, as it chooses
 * the plane and the data directory. unloadImage stops the check and hides the plane.
 */
#include "presentation/manage_image.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "catalog/internet_connection.h"
#include "categories/popup_control.h"
#include "content_cache/manage_loaders.h"
#include "platform/files.h"
#include "platform/storage_layout.h"
#include "platform/text.h"
#include "presentation/curved_canvas.h"
#include "presentation/parse_data.h"
#include "presentation/progress_poll.h"

namespace sheetlens {

namespace {

// Walks from `object` up through its parents. The object itself counts, while a child of it does
// not, so a plane below the presenter passes.
bool IsSelfOrAncestor(const SceneObject& candidate, const SceneObject& object) {
    for (const SceneObject* at = &object; at != nullptr; at = at->parent()) {
        if (at == &candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

void manageImage::Start() {
    ImagePlane = NormalImagePlane;
    parseData = FindObjectOfType<sheetlens::parseData>();
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    PopupControl = FindObjectOfType<sheetlens::PopupControl>();
    DeviceDataPath = ChooseDataDirectory(platform());

    // Without a plane the other methods still work: they test for null, so a picture is downloaded
    // and stored but not shown.
    if (ImagePlane == nullptr) {
        return;
    }
    if (ImagePlane->GetComponent<ImageView>() == nullptr) {
        log().Error("The image plane {} needs an image view", ImagePlane->name());
    }
    if (IsSelfOrAncestor(*ImagePlane, gameObject())) {
        log().Error(
            "The image plane {} must not carry the image presenter: hiding it would stop the "
            "presenter's downloads",
            ImagePlane->name());
    }
}

void manageImage::RemapReferences(const CloneMap& map) {
    // Both references are remapped, because a presenter cloned after Start already has ImagePlane
    // set.
    map.Remap(NormalImagePlane);
    map.Remap(ImagePlane);
}

void manageImage::getImage(const std::string& imageURL) {
    // The working fields belong to one check at a time; dispatch unloads first, a direct second call
    // replaces the first check here.
    StopTask(m_check);
    // The handle is kept so that the next call can stop this check.
    m_check = StartTask(checkImage(imageURL));
}

// The URL is taken by value: the task goes on over later frames, when the string the caller passed
// by reference may be gone.
FrameTask manageImage::checkImage(std::string imageURL) {
    // A copy, so a change of the dispatch data during the download does not reach this check.
    // Without parseData the empty record means flat placement with the scale left as it is.
    const content::Image image = parseData != nullptr ? parseData->dataList.image : content::Image{};
    CheckImageType(image);
    if (ImageView* view = PlaneView()) {
        // The name must match exactly, case included; any other text, the empty one too, gives the
        // original material.
        view->material = image.material == "ImageTransparent" ? ImageTransparent : ImageOriginal;
    }
    // Hidden until FinishShowing, so the picture of the marker before is not seen at the new place
    // while this one loads.
    ShowPlane(false);

    imageName = std::string(PictureCacheName(imageURL));
    checkImageCachePath = CachePath(DeviceDataPath, imageName);
    // A name that cannot be a file is never looked up (it could name the directory itself) nor stored.
    const bool cacheable = IsSafeFileName(imageName) && !DeviceDataPath.empty();

    if (cacheable && platform().files->Exists(checkImageCachePath)) {
        log().Info("LOADED IMAGE FROM CACHE: " + imageURL + " Image name: " + imageName);
        // A stored picture needs no network and no loader. The check ends here even if the file
        // turns out unreadable; it is not downloaded instead.
        LoadImageFromCache();
        FinishShowing();
        co_return;
    }

    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(true);
    }
    if (IsRemoteContentUrl(imageURL)) {
        www = platform().downloads->Start(imageURL, DownloadKind::Picture);
    } else {
        // Sheet cells may hold any link; local files and other schemes are never fetched.
        log().Error("Picture link refused, only http and https links are fetched: " + imageURL);
        // A refused link becomes a download object too, so the wait and the failure branch below
        // serve it without a case of their own.
        www = std::make_shared<FailedDownload>(imageURL, "only http and https links are fetched");
    }
    // The frame holds the download too, so it outlives this wait whatever happens to `www`.
    const std::shared_ptr<Download> download = www;
    co_await ShowContentProgress(*download, manageLoaders);

    if (download->Failed()) {
        ShowFailedDownload(imageURL, download->ErrorText());
    } else if (Result<Image> decoded = platform().codec->Decode(download->Body()); !decoded) {
        // A body that is no picture (an error page served as 200) fails like a download: nothing stored.
        ShowFailedDownload(imageURL, decoded.error());
    } else {
        // A new texture for each download, held by this field and by the picture on the plane.
        // `decoded` from the condition above is still in scope here and holds an image.
        imageSaveTexture = std::make_shared<Texture>();
        imageSaveTexture->name = imageName;
        imageSaveTexture->Replace(std::move(decoded).value());
        log().Info("DOWNLOADED: " + imageURL + " Image name: " + imageName);
        if (ImageView* view = PlaneView()) {
            view->picture = Picture::FromTexture(imageSaveTexture);
        }
        // Stored after the picture is on the plane, so a failure to encode or write costs the
        // cached copy and not the display.
        SaveImageToCache();
    }
    FinishShowing();
}

// The common end of a check, for cached, downloaded and failed pictures alike. After a cache hit
// the loader was not turned on by this check, and turning it off is still requested.
void manageImage::FinishShowing() {
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(false);
    }
    ShowPlane(true);
    if (manageLoaders != nullptr) {
        manageLoaders->CheckLinkButtonStatus();
    }
}

// Offers the repeat button and puts the placeholder on the plane. The plane is still hidden at
// this point; FinishShowing reveals it.
void manageImage::ShowFailedDownload(const std::string& imageURL, const std::string& errorText) {
    if (InternetConnection != nullptr && InternetConnection->RepeatDownload != nullptr) {
        InternetConnection->RepeatDownload->SetActive(true);
    }
    log().Info("NO SUCH URL: " + imageURL + " Image name: " + imageName +
               ". Or wrong internet connection: " + errorText);
    if (ImageView* view = PlaneView()) {
        view->picture = noImage;
    }
}

void manageImage::LoadImageFromCache() {
    const Result<Bytes> bytes = platform().files->ReadBytes(checkImageCachePath);
    // The previous cache texture goes before the next is decoded, so two never take memory together.
    DestroyTexture(loadImage);
    // A read error is wrapped as a decode result, so reading, decoding and compressing share the
    // one error branch below.
    Result<Image> decoded = bytes ? platform().codec->Decode(*bytes) : Result<Image>(Error{bytes.error()});
    if (decoded) {
        // DXT1 takes half a byte per pixel: 1024 x 1024 pixels need 512 KiB, against 4 MiB as
        // 32-bit RGBA.
        decoded = platform().codec->CompressDxt1(*decoded);
    }
    std::shared_ptr<Picture> picture;
    if (decoded) {
        loadImage = std::make_shared<Texture>();
        loadImage->name = imageName;
        loadImage->Replace(std::move(decoded).value());
        picture = Picture::FromTexture(loadImage);
    } else {
        // A cached file is trusted and left in place; the plane says that its picture is missing.
        log().Error("Cached picture could not be read: " + checkImageCachePath + " (" + decoded.error() +
                    ")");
        picture = noImage;
    }
    log().Info("ImagePlane: " + (ImagePlane != nullptr ? ImagePlane->name() : std::string()));
    if (ImageView* view = PlaneView()) {
        view->picture = std::move(picture);
    }
}

void manageImage::SaveImageToCache() {
    // The format follows from the name, not from the bytes received. With an unsupported one the
    // picture stays on show but is not stored, so the next check downloads it again.
    const PictureEncoding encoding = PictureEncodingFor(imageName);
    if (encoding == PictureEncoding::Unsupported) {
        log().Info("Image extension is not supported");
        return;
    }
    // The same condition as `cacheable` in checkImage, tested again before anything is written.
    if (!IsSafeFileName(imageName) || DeviceDataPath.empty()) {
        log().Error("Picture not stored, '" + imageName + "' cannot be a file name in the data directory");
        return;
    }
    const Image& pixels = imageSaveTexture->image;
    // The decoded pixels are encoded afresh instead of storing the downloaded body, so the file
    // has the format its name asks for. A JPEG goes through a second lossy step here.
    Result<Bytes> encoded = encoding == PictureEncoding::Png
                                ? platform().codec->EncodePng(pixels)
                                : platform().codec->EncodeJpeg(pixels, kCacheJpegQuality);
    if (!encoded) {
        log().Error("Picture could not be encoded: " + checkImageCachePath + " (" + encoded.error() + ")");
        return;
    }
    if (const Status written = platform().files->WriteBytes(checkImageCachePath, *encoded); !written) {
        log().Error("Picture could not be written: " + checkImageCachePath + " (" + written.error() + ")");
    }
}

// ---- Placement -------------------------------------------------------------------------------------

void manageImage::CheckImageType(const content::Image& image) {
    // Compared in lower case, so "Cylinder" and "CYLINDRICAL" both match. Any other type, an empty
    // one included, is placed flat.
    const std::string type = AsciiLower(image.type);
    if (type == "cylinder" || type == "cylindrical") {
        cylinder = true;
        PlaceOnCylinder(image);
    } else {
        cylinder = false;
        PlaceFlat(image);
    }
}

// Has to run before the plane is placed: both placements read these fields, not the record.
void manageImage::CopyPlacement(const content::Image& image) {
    PosX = image.position.x;
    PosY = image.position.y;
    PosZ = image.position.z;
    Orientation = image.orientation;
    Scale = image.scale;
}

void manageImage::PlaceFlat(const content::Image& image) {
    auto* curve = ImagePlane != nullptr ? ImagePlane->GetComponent<CurvedCanvas>() : nullptr;
    if (curve != nullptr) {
        // Turning the bend off is enough; the angle of an earlier cylinder may stay, as it has no
        // effect while flat.
        curve->SetVertexBending(false);
    }
    CopyPlacement(image);
    if (ImagePlane == nullptr) {
        return;
    }
    Transform& plane = ImagePlane->transform();
    plane.localPosition = glm::vec3(PosX, PosY, PosZ);
    // A flat picture turns about the x axis, a cylinder about the y axis. Orientation 90 gives
    // (90, 0, 0) here and (0, 90, 0) in PlaceOnCylinder.
    plane.SetLocalEulerAngles(glm::vec3(static_cast<float>(Orientation), 0, 0));
    // A zero scale, also the value of a missing member, would collapse the plane to nothing; it
    // keeps the scale it had instead.
    if (Scale != 0) {
        plane.localScale = glm::vec3(Scale);
    } else {
        log().Info("Issue with Scale size: {}", Scale);
    }
}

void manageImage::PlaceOnCylinder(const content::Image& image) {
    log().Info("ADJUST CYLINDER OPTIONS");
    auto* curve = ImagePlane != nullptr ? ImagePlane->GetComponent<CurvedCanvas>() : nullptr;
    if (curve != nullptr) {
        curve->SetVertexBending(true);
    }
    CopyPlacement(image);
    RadiusValue = image.CylinderRadius;
    BlendAngleValue = image.CylinderBlendAngle;
    if (curve != nullptr) {
        curve->SetAngle(BlendAngleValue);
    }
    if (ImagePlane == nullptr) {
        return;
    }
    Transform& plane = ImagePlane->transform();
    plane.localPosition = glm::vec3(PosX, PosY, PosZ);
    plane.SetLocalEulerAngles(glm::vec3(0, static_cast<float>(Orientation), 0));
    // A zero in either value would flatten the plane along an axis, so the earlier scale stays.
    // With radius 3 and scale 2 the plane gets (3, 2, 3).
    if (Scale == 0 || RadiusValue == 0) {
        log().Info("Issue with Scale size: {}", Scale);
    } else {
        // The radius stretches the plane across and in depth, the scale in height.
        plane.localScale = glm::vec3(RadiusValue, Scale, RadiusValue);
    }
}

// ---- Unloading -------------------------------------------------------------------------------------

void manageImage::unloadImage() {
    // Tasks stop first, so no check can resume and show the plane or refill the fields cleared
    // below.
    StopAllTasks();
    if (ImagePlane != nullptr) {
        ShowPlane(false);
        if (imageSaveTexture != nullptr) {
            // Textures are freed with their last holder: dropping every hold is the release of unused
            // assets.
            DestroyTexture(imageSaveTexture);
        }
    }
    // The task that awaited it is gone; a download still running is abandoned with its object.
    www.reset();
    cylinder = false;
}

// Takes the field itself by reference and empties it. The plane loses its picture just when it
// shows this very texture, so dropping an old cache texture leaves a downloaded picture or the
// placeholder in place.
void manageImage::DestroyTexture(std::shared_ptr<Texture>& texture) {
    if (texture == nullptr) {
        return;
    }
    // A destroyed texture leaves its picture empty; the next check puts a new one on the hidden plane.
    if (ImageView* view = PlaneView();
        view != nullptr && view->picture != nullptr && view->picture->texture == texture) {
        view->picture = nullptr;
    }
    texture.reset();
}

void manageImage::ShowPlane(bool shown) {
    if (ImagePlane != nullptr) {
        ImagePlane->SetActive(shown);
    }
}

// Null without a plane or without an image view on it, so callers test the result before using it.
ImageView* manageImage::PlaneView() const {
    return ImagePlane != nullptr ? ImagePlane->GetComponent<ImageView>() : nullptr;
}

}  // namespace sheetlens
