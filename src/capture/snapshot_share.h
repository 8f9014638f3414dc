#pragma once

// The photo button's capture: the screen as the user sees it, minus the designer's chosen objects, as a
// PNG in the persistent data directory, copied into the gallery and offered on the share button.
//
// A capture spans three frames. A press while one runs is refused with an error line: both would write
// the same file and share one texture. The file is replaced atomically, so a capture that fails keeps
// the previous picture; a failed read-back or write neither offers the file nor copies it. The hidden
// objects get back the active state they had before, also when the capture fails.

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class GalleryManager;
class ShareButton;

class SnapshotShare final : public ComponentOf<SnapshotShare> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::ShareButton* ShareButton = nullptr;
    sheetlens::GalleryManager* GalleryManager = nullptr;

    // ---- Designer settings ----
    std::string screenShotName = "PictureShare.png";

    // ---- State ----
    // The capture while it is being written; none between captures.
    std::shared_ptr<Texture> screenImage;

    // ---- Designer settings ----
    // Hidden, in list order, for the captured frame and the frame after it.
    std::vector<SceneObject*> objectsFromHide;

    // ---- Operations ----
    // Bound to the photo button: starts CaptureScreen.
    void Snapshot();
    FrameTask CaptureScreen();

    bool capturing() const { return m_capturing; }

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override;

  private:
    bool m_capturing = false;
};

}  // namespace sheetlens
