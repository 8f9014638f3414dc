#pragma once

// The frame's draw list, built from the scene's state: the AR camera's picture and projection, the
// content planes (pictures flat or bent by their CurvedCanvas, video frames, side-by-side alpha), the
// models and target outlines, then every canvas's widgets laid out on the screen (the engine's widget
// drawing, engine/widget_drawing.h).

#include <vector>

#include "engine/engine.h"
#include "engine/frame_drawing.h"
#include "engine/ui_layout.h"
#include "engine/widget_drawing.h"
#include "platform/renderer.h"

namespace sheetlens {

// The system's drawing (Engine::SetDrawing). It keeps its scratch memory between frames, so that a
// frame like the last allocates nothing.
class SceneDrawing final : public FrameDrawing {
  public:
    void Draw(Engine& engine, ScreenSize screen, DrawList& list) override;
    // SceneResourceStep().
    SceneLoadStep ResourceStep() override;

  private:
    std::vector<SceneObject*> m_canvases;
    std::vector<LaidOutObject> m_laidOut;
};

// One frame's list, made afresh (tests and benchmarks that look at it).
DrawList DrawScene(Engine& engine, ScreenSize screen);

// The load step that creates the GPU copies of a loading scene's textures (its pictures, video frames
// and model textures, active or not) on the platform renderer, `perFrame` of them a frame, so that
// the scene's first frame uploads nothing.
SceneLoadStep SceneResourceStep(std::size_t perFrame = 4);

// The plane mesh of a picture `aspect` high per unit of width, centred on the origin in the xy plane:
// flat, or bent over `bendDegrees` of a cylinder whose axis is parallel to the plane's y axis, with its
// side edges where the flat plane's are and its middle raised towards +z. Row 0 of the picture is at -y.
MeshData PlaneMesh(float aspect, float bendDegrees);

}  // namespace sheetlens
