#pragma once

// The renderer with its window (or off-screen surface). The engine describes a frame as a draw list
// (engine/frame_drawing.h) and submits it; RenderFrame draws the last submitted list and presents it;
// the drawn screen can be read back for snapshots and recordings. Main loop only; failures come back
// as results.
//
// A draw list holds no GL state: textures are shared with their owners (image views, the camera
// picture, video frames) and the renderer uploads a texture again only when its revision changes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <functional>
#include <utility>

#include "platform/image.h"
#include "platform/result.h"
#include "platform/texture.h"

namespace sheetlens {

struct ScreenSize {
    int width = 0;
    int height = 0;

    bool operator==(const ScreenSize&) const = default;
};

enum class BlendMode : std::uint8_t {
    Opaque,
    Transparent,      // the texture's alpha
    SideBySideAlpha,  // colour from the texture's left half, alpha from the red of its right half
};

struct DrawVertex {
    glm::vec3 position{0};
    glm::vec3 normal{0, 0, 1};
    glm::vec2 uv{0};  // v = 0 is the texture's first row
    glm::vec4 color{1.0F};
};

struct MeshData {
    std::vector<DrawVertex> vertices;
    std::vector<std::uint32_t> indices;  // triangles
};

// A mesh in the AR scene, placed in camera space (+X right, +Y up, +Z forward, platform/camera.h).
struct MeshDraw {
    std::shared_ptr<const MeshData> mesh;
    glm::mat4 model{1.0F};
    std::shared_ptr<const Texture> texture;  // none: `color` alone
    glm::vec4 color{1.0F};                   // multiplies the texture
    BlendMode blend = BlendMode::Opaque;
    bool lit = false;  // simple diffuse light from the viewer's side
    bool twoSided = true;
};

// A rectangle in screen pixels, x right, y down, origin at the top-left corner.
struct UiRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool Contains(glm::vec2 point) const {
        return point.x >= x && point.y >= y && point.x < x + width && point.y < y + height;
    }
};

enum class TextAlign : std::uint8_t { Left, Centre };

struct UiDraw {
    enum class Kind : std::uint8_t { Rect, Image, Text };
    Kind kind = Kind::Rect;
    UiRect rect;
    glm::vec4 color{1.0F};
    float rounding = 0;                      // corner radius of rects, in pixels
    std::shared_ptr<const Texture> texture;  // Image
    glm::vec4 uv{0, 0, 1, 1};                // Image: u0, v0, u1, v1
    std::string text;                        // Text, UTF-8; wrapped at the rect's width
    float textSize = 16;                     // Text: pixel height of a line
    TextAlign align = TextAlign::Left;  // Left: the start of the line, the right end in right-to-left text
    bool ellipsis =
        false;  // Text: the lines past the rect's height left out, the last that fits ending in "…"
    bool clipped = false;  // drawn only inside `clip`
    UiRect clip;
};

struct DrawList {
    glm::vec4 clearColor{0, 0, 0, 1};
    // The camera picture behind everything, stretched over the screen from the `backgroundUv` crop.
    std::shared_ptr<const Texture> background;
    glm::vec4 backgroundUv{0, 0, 1, 1};
    // Camera space to clip space, for the meshes.
    glm::mat4 projection{1.0F};
    std::vector<MeshDraw> meshes;
    // Over the scene, in order.
    std::vector<UiDraw> ui;
};

struct RendererStats {
    std::uint64_t framesDrawn = 0;
    std::uint64_t textureUploads = 0;  // counts every upload since the renderer was made
};

class Renderer {
  public:
    virtual ~Renderer() = default;

    // What the next RenderFrame draws; renderers that draw nothing ignore it.
    virtual void Submit(DrawList list) { (void)list; }
    // Whether this renderer draws submitted lists: the engine makes a frame's list only for one that does.
    virtual bool DrawsFrames() const { return false; }
    // Submits `list` and hands back in it the list it replaces (or an empty one), so that the caller
    // fills memory already there next frame instead of allocating a list a frame.
    virtual void SwapDrawList(DrawList& list) {
        Submit(std::move(list));
        list = DrawList{};
    }
    // Draws and presents one frame.
    virtual void RenderFrame() = 0;
    // The last drawn frame as RGBA8 with opaque alpha, rows top to bottom, the screen's size.
    virtual Result<Image> ReadScreenPixels() = 0;
    // In pixels; may change between frames (rotation, window resize).
    virtual ScreenSize Size() const = 0;

    // ---- Read-back of the AR view for recordings ----
    // The AR view is the camera picture with the AR content on it, without the UI overlay.
    using ReadbackHandler = std::function<void(Result<Image> pixels)>;
    // Asks for the AR view of the next RenderFrame as RGBA8 with opaque alpha, rows top to bottom, scaled
    // to `size` (the screen's size when zero). The frame must not wait for it: the pixels come to
    // `onPixels` on the main loop, inside a later RenderFrame, once the copy has finished. A renderer
    // destroyed with requests pending drops them uncalled.
    //
    // This fallback answers at once with the screen as last drawn, UI included, at the screen's size; a
    // renderer that can copy without stalling overrides it.
    virtual void RequestArViewReadback(ScreenSize /*size*/, ReadbackHandler onPixels) {
        onPixels(ReadScreenPixels());
    }
    // The size to ask a read-back for when the receiver wants `wanted` and can scale the pixels itself:
    // `wanted` where the GPU scales cheaply, the screen's size where scaling on the receiver's side costs
    // less (a driver that rasterises on the CPU scales slower than a CPU scaler does).
    virtual ScreenSize PreferredReadbackSize(ScreenSize wanted) const { return wanted; }
    // Answers the read-backs whose copies have finished, without drawing a frame: a run that draws only
    // some frames still gets the pixels of those it drew. Renderers that answer only inside RenderFrame
    // do nothing.
    virtual void DeliverReadbacks() {}
    // The pixel memory of an earlier read-back whose receiver is done with it: a later read-back may fill
    // it instead of allocating a frame's worth of fresh memory. Renderers that keep none let it go.
    virtual void ReuseReadbackMemory(std::vector<std::uint8_t> pixels) { (void)pixels; }
    virtual RendererStats Stats() const { return {}; }

    // ---- GPU resources ahead of drawing (a scene's pictures while it loads) ----
    // Creates the GPU copy of `texture` now, so that its first frame uploads nothing. Renderers that
    // keep no GPU copies do nothing.
    virtual void PrepareTexture(const std::shared_ptr<const Texture>& texture) { (void)texture; }
    // The GPU copy of `texture` exists and is current.
    virtual bool HasTexture(const Texture& texture) const {
        (void)texture;
        return false;
    }
};

}  // namespace sheetlens
