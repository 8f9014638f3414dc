#pragma once

// The frame's draw list, built from the scene's state: the AR camera's picture and projection, the
// content planes (pictures flat or bent by their CurvedCanvas, video frames, side-by-side alpha), the
// models and target outlines, then every canvas's widgets laid out on the screen.

#include "engine/engine.h"
#include "platform/renderer.h"

namespace sheetlens {

DrawList DrawScene(Engine& engine, ScreenSize screen);

// The load step that creates the GPU copies of a loading scene's textures (its pictures, video frames
// and model textures, active or not) on the platform renderer, `perFrame` of them a frame, so that
// the scene's first frame uploads nothing.
SceneLoadStep SceneResourceStep(std::size_t perFrame = 4);

// Label text without the colour and style mark-up that belongs to the debug log.
std::string StripMarkup(std::string_view text);

// The plane mesh of a picture `aspect` high per unit of width, centred on the origin in the xy plane:
// flat, or bent over `bendDegrees` of a cylinder whose axis is parallel to the plane's y axis, with its
// side edges where the flat plane's are and its middle raised towards +z. Row 0 of the picture is at -y.
MeshData PlaneMesh(float aspect, float bendDegrees);

}  // namespace sheetlens
