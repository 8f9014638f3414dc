#pragma once

// Makes the camera on its own object render through an intermediate texture.

#include "engine/engine.h"

namespace sheetlens {

class forceIntoRenderTexture final : public ComponentOf<forceIntoRenderTexture> {
  protected:
    void Start() override;
};

}  // namespace sheetlens
