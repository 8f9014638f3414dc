#pragma once

// What the engine's render step draws (Engine::SetDrawing). The engine draws every frame whose renderer
// draws frames (Renderer::DrawsFrames): it asks its drawing for the frame's draw list, made from the
// scene's state, and hands it to the renderer.

#include "engine/scene_load.h"
#include "platform/renderer.h"

namespace sheetlens {

class Engine;

class FrameDrawing {
  public:
    virtual ~FrameDrawing() = default;
    // Fills `list` with the frame of `engine`'s scene on a screen of `screen` pixels. `list` holds an
    // earlier frame: its memory is there to be reused, so that a frame like the last allocates nothing.
    virtual void Draw(Engine& engine, ScreenSize screen, DrawList& list) = 0;
    // A step the engine appends to every asynchronous load while its renderer draws frames: the GPU
    // copies of the loading scene's textures. Empty: none.
    virtual SceneLoadStep ResourceStep() { return {}; }
};

}  // namespace sheetlens
