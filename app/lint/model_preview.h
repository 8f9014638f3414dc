#pragma once

// The report's picture of a package's model: drawn off screen as the viewer draws it (lit, textured),
// seen from the front, a little from the side and above, framed to the model's bounds.

#include <functional>
#include <memory>
#include <string>

#include "platform/asset_packages.h"
#include "platform/renderer.h"
#include "platform/result.h"

namespace sheetlens {

inline constexpr int kModelPreviewSide = 256;
inline constexpr glm::vec4 kModelPreviewBackground{0.90F, 0.91F, 0.92F, 1.0F};

// What to draw of `asset` on a square screen: its meshes placed by their nodes as the scene places them,
// the camera framing their bounds from a three-quarter view. No meshes when the asset has nothing to draw.
DrawList ModelPreviewDrawList(const Asset& asset);

// Draws models one after another on one renderer, made at the first model.
class ModelPreviewRenderer {
  public:
    using RendererFactory = std::function<Result<std::unique_ptr<Renderer>>(ScreenSize size)>;

    // `make` makes the renderer; by default the off-screen GL renderer.
    explicit ModelPreviewRenderer(RendererFactory make = {});
    ~ModelPreviewRenderer();
    ModelPreviewRenderer(const ModelPreviewRenderer&) = delete;
    ModelPreviewRenderer& operator=(const ModelPreviewRenderer&) = delete;

    // `asset` drawn at kModelPreviewSide square, or why not: no renderer (Unavailable() says why), or
    // nothing to draw.
    Result<Image> Draw(const Asset& asset);
    // Why no renderer could be made, once that was tried and failed; else empty.
    const std::string& Unavailable() const { return m_unavailable; }

  private:
    RendererFactory m_make;
    std::unique_ptr<Renderer> m_renderer;
    bool m_tried = false;
    std::string m_unavailable;
};

}  // namespace sheetlens
