#include "capture/snapshot_share.h"

#include <utility>

#include "capture/gallery_manager.h"
#include "capture/share_button.h"
#include "platform/storage_layout.h"

namespace sheetlens {

namespace {

// Held by the capture task: whichever way it ends (done, failed, stopped), the hidden objects get back
// their own earlier state and the next press is accepted again.
class CaptureScope {
  public:
    // Keeps references to the component's own fields, so the component has to outlive the scope.
    CaptureScope(bool& capturing, std::shared_ptr<Texture>& texture)
        : m_capturing(capturing), m_texture(texture) {
        m_capturing = true;
    }
    ~CaptureScope() {
        Restore();
        m_texture.reset();
        m_capturing = false;
    }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    void Hide(const std::vector<SceneObject*>& objects) {
        for (SceneObject* object : objects) {
            if (object != nullptr) {
                // The weak handle lets Restore skip an object destroyed during the capture.
                m_hidden.emplace_back(Weak<SceneObject>(object), object->activeSelf());
                object->SetActive(false);
            }
        }
    }
    void Restore() {
        // The list is emptied as it is taken, so the destructor's call after an explicit Restore
        // does nothing and cannot undo a later change of state.
        for (auto& [object, wasActive] : std::exchange(m_hidden, {})) {
            if (object) {
                object->SetActive(wasActive);
            }
        }
    }

  private:
    bool& m_capturing;
    std::shared_ptr<Texture>& m_texture;
    std::vector<std::pair<Weak<SceneObject>, bool>> m_hidden;
};

}  // namespace

void SnapshotShare::Start() {
    ShareButton = FindObjectOfType<sheetlens::ShareButton>();
    GalleryManager = FindObjectOfType<sheetlens::GalleryManager>();
}

void SnapshotShare::RemapReferences(const CloneMap& map) {
    for (SceneObject*& object : objectsFromHide) {
        map.Remap(object);
    }
}

void SnapshotShare::Snapshot() {
    StartTask(CaptureScreen());
}

FrameTask SnapshotShare::CaptureScreen() {
    if (m_capturing) {
        log().Error("A capture is running: press the photo button again once it has finished");
        co_return;
    }
    // The name is a setting: "../x.png" or "a/b.png" would write outside the data directory.
    if (!IsSafeFileName(screenShotName)) {
        log().Error("Cannot capture the screen: \"" + screenShotName +
                    "\" is not a plain file name (no \"/\", \"\\\", NUL, \".\" or \"..\")");
        co_return;
    }
    CaptureScope scope(m_capturing, screenImage);
    co_await NextFrame();
    scope.Hide(objectsFromHide);
    // A full frame is drawn without them before the screen is read.
    co_await EndOfFrame();

    const std::string path = platform().files->PersistentDataPath() + "/" + screenShotName;
    Renderer* renderer = platform().renderer.get();
    if (renderer == nullptr) {
        log().Error("Cannot capture the screen to " + path + ": there is no renderer");
        co_return;
    }
    Result<Image> pixels = renderer->ReadScreenPixels();
    if (!pixels) {
        log().Error("Cannot capture the screen to " + path + ": " + pixels.error());
        co_return;
    }
    screenImage = std::make_shared<Texture>();
    screenImage->name = screenShotName;
    screenImage->Replace(std::move(pixels).value());
    Result<std::vector<std::uint8_t>> png = platform().codec->EncodePngRgb(screenImage->image);
    if (!png) {
        log().Error("Cannot capture the screen to " + path + ": " + png.error());
        co_return;
    }
    // Replaced atomically: until the new picture is complete, the previous one stays in place.
    if (Status written = platform().files->WriteBytes(path, *png); !written) {
        log().Error("Cannot capture the screen to " + path + ": " + written.error());
        co_return;
    }
    co_await EndOfFrame();

    if (ShareButton != nullptr) {
        ShareButton->ShowButton(path);
    }
    if (GalleryManager != nullptr) {
        GalleryManager->SaveImageToGallery(path);
    }
    scope.Restore();
    log().Info(path);
}

}  // namespace sheetlens
