/*
 * Sets one flag, at set-up, on the Camera of the same object; without a Camera it logs an error
 * and changes nothing.
 */
#include "shell/force_into_render_texture.h"

#include "engine/camera.h"

namespace sheetlens {

void forceIntoRenderTexture::Start() {
    auto* camera = GetComponent<Camera>();
    if (camera == nullptr) {
        log().Error("forceIntoRenderTexture on '{}' has no camera beside it: add a Camera to that object",
                    name());
        return;
    }
    camera->forceIntoRenderTexture = true;
}

}  // namespace sheetlens
