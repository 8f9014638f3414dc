#pragma once

// The share offer: the latest capture, picture or video, handed to the platform's share sheet.

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class ShareButton final : public ComponentOf<ShareButton> {
  public:
    // ---- Designer settings ----
    // The share button itself; hidden until the first capture.
    SceneObject* button = nullptr;

    // ---- State ----
    // Full path of the file offered; empty until the first capture.
    std::string sharePath;

    // ---- Operations ----
    // Remembers the path and shows the button.
    void ShowButton(const std::string& path);
    // Offers the file at `sharePath` to the share sheet, then hides the button. When the sheet cannot
    // offer it, an error line says why and the button stays shown; with nothing captured yet, an info
    // line and nothing else.
    void Share();

  protected:
    void RemapReferences(const CloneMap& map) override { map.Remap(button); }
};

}  // namespace sheetlens
