#pragma once

// The scene's side of cloud recognition: each target the service recognised becomes a scene object
// named after its uid, with an image target controller that carries the target and is loaded into the
// recognition's tracker. Such a controller has no Metadata, so on found it dispatches the target's
// metadata text.

#include "engine/engine.h"

namespace sheetlens {

class CloudRecognitionBehaviour final : public ComponentOf<CloudRecognitionBehaviour> {
  protected:
    // Once per frame: hands platform().cloudRecognition this frame's camera frame, logs its errors and
    // adopts what it recognised; does nothing without one.
    void Update() override;
};

}  // namespace sheetlens
