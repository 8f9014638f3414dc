/*
 * Turns an asset into a draw list with its own camera and renders that list to an image. The parts
 * are first collected with their transforms, then their vertices are measured to place the camera,
 * and only then are the draws made. An asset without vertices yields a list without meshes, which
 * the renderer class reports as an error. That class creates its renderer on the first draw and
 * remembers the outcome, good or bad, for later models.
 */
#include "lint/model_preview.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/asset_geometry.h"
#include "platform/desktop/gl/egl_offscreen.h"

namespace sheetlens {
namespace {

constexpr float kFieldOfViewDegrees = 30.0F;
// From the model's front (+z in the engine's space), turned this far to one side and looking down a
// little: the view that shows its shape best on a small picture.
constexpr float kTurnDegrees = 35.0F;
constexpr float kRaiseDegrees = 25.0F;

// The pointer borrows from the asset's geometry, so the asset must outlive the collected parts.
struct PlacedPart {
    const ModelPart* part = nullptr;
    glm::mat4 transform{1.0F};
};

// As the scene places a package's nodes (presentation/model_view.cpp, engine/transform.cpp).
void PlaceNode(const Asset& asset, int index, const glm::mat4& parent, std::vector<PlacedPart>& parts) {
    const AssetNode& node = asset.Model()->nodes[static_cast<std::size_t>(index)];
    // The rightmost factor acts first: a vertex is scaled, rotated, moved, and then carried along
    // by the parent's transform.
    const glm::mat4 placed = parent * glm::translate(glm::mat4(1.0F), ToEngineSpace(node.translation)) *
                             glm::mat4_cast(ToEngineSpace(node.rotation)) *
                             glm::scale(glm::mat4(1.0F), node.scale);
    // A negative mesh index means a node without geometry; its children are still visited, since
    // it may only group or move them.
    if (const ModelGeometry* geometry = node.mesh >= 0 ? asset.MeshGeometry(node.mesh) : nullptr) {
        for (const ModelPart& part : geometry->parts) {
            parts.push_back({&part, placed * part.transform});
        }
    }
    for (const int child : node.children) {
        PlaceNode(asset, child, placed, parts);
    }
}

std::vector<PlacedPart> PlacedParts(const Asset& asset) {
    std::vector<PlacedPart> parts;
    if (asset.Model() != nullptr) {
        for (const int root : asset.Model()->roots) {
            PlaceNode(asset, root, glm::mat4(1.0F), parts);
        }
    } else if (const ModelGeometry* geometry = asset.Geometry()) {
        for (const ModelPart& part : geometry->parts) {
            parts.push_back({&part, part.transform});
        }
    }
    return parts;
}

Result<std::unique_ptr<Renderer>> MakeOffscreen(ScreenSize size) {
    auto made = MakeOffscreenRenderer(size);
    if (!made) {
        return Error{made.error()};
    }
    return std::unique_ptr<Renderer>(std::move(made).value());
}

}  // namespace

DrawList ModelPreviewDrawList(const Asset& asset) {
    DrawList list;
    list.clearColor = kModelPreviewBackground;
    const std::vector<PlacedPart> parts = PlacedParts(asset);
    // The bounds start inverted, so the first vertex replaces both corners. If no vertex is found
    // they stay inverted, which the test after the loop detects.
    glm::vec3 low(std::numeric_limits<float>::max());
    glm::vec3 high(std::numeric_limits<float>::lowest());
    for (const PlacedPart& placed : parts) {
        if (placed.part->mesh == nullptr) {
            continue;
        }
        for (const DrawVertex& vertex : placed.part->mesh->vertices) {
            const glm::vec3 at(placed.transform * glm::vec4(vertex.position, 1.0F));
            low = glm::min(low, at);
            high = glm::max(high, at);
        }
    }
    if (low.x > high.x) {
        return list;
    }
    const glm::vec3 centre = (low + high) * 0.5F;
    // The bounding sphere fits the view whichever way the model is turned.
    const float radius = std::max(glm::length(high - low) * 0.5F, 1e-4F);
    // The sine, not the tangent, makes the edges of the view touch the sphere. For a radius of 1
    // and half of 30 degrees, the distance is 1 / 0.259, about 3.86. The floor on the radius keeps
    // a model that is a single point from putting the eye on its own target.
    const float distance = radius / std::sin(glm::radians(kFieldOfViewDegrees) * 0.5F);
    const float turn = glm::radians(kTurnDegrees);
    const float raise = glm::radians(kRaiseDegrees);
    // The direction, about (0.52, 0.42, 0.74), has length 1, so the eye lies exactly the computed
    // distance from the centre.
    const glm::vec3 eye = centre + distance * glm::vec3(std::sin(turn) * std::cos(raise), std::sin(raise),
                                                        std::cos(turn) * std::cos(raise));
    // Left-handed, as camera space is (+X right, +Y up, +Z forward).
    const glm::mat4 view = glm::lookAtLH(eye, centre, glm::vec3(0, 1, 0));
    // The aspect of 1 matches the square target. For a radius of 1 the planes lie at about 2.36
    // and 5.36, leaving half a radius of room on either side of the sphere.
    list.projection =
        glm::perspectiveLH_NO(glm::radians(kFieldOfViewDegrees), 1.0F,
                              std::max(distance - radius * 1.5F, distance * 1e-3F), distance + radius * 1.5F);
    for (const PlacedPart& placed : parts) {
        MeshDraw draw;
        draw.mesh = placed.part->mesh;
        // The view is multiplied in here, so the model matrix leads straight to camera space and
        // the projection alone remains to be applied.
        draw.model = view * placed.transform;
        draw.texture = placed.part->baseColorTexture;
        draw.color = placed.part->baseColor;
        draw.blend = placed.part->transparent ? BlendMode::Transparent : BlendMode::Opaque;
        draw.lit = true;
        list.meshes.push_back(std::move(draw));
    }
    return list;
}

ModelPreviewRenderer::ModelPreviewRenderer(RendererFactory make)
    : m_make(make ? std::move(make) : RendererFactory(MakeOffscreen)) {}

ModelPreviewRenderer::~ModelPreviewRenderer() = default;

Result<Image> ModelPreviewRenderer::Draw(const Asset& asset) {
    if (!m_tried) {
        // Set before the attempt, so that a failed creation is not repeated for each model of a
        // report.
        m_tried = true;
        Result<std::unique_ptr<Renderer>> made = m_make({kModelPreviewSide, kModelPreviewSide});
        if (made && *made != nullptr) {
            m_renderer = std::move(made).value();
        } else {
            // A successful result may still hold a null pointer, and then there is no error text
            // to take over.
            m_unavailable = made ? std::string("no renderer was made") : made.error();
        }
    }
    if (m_renderer == nullptr) {
        return Error{m_unavailable};
    }
    DrawList list = ModelPreviewDrawList(asset);
    if (list.meshes.empty()) {
        return Error{"the model has nothing to draw"};
    }
    // The order matters: the frame must be rendered from this list before its pixels are read
    // back.
    m_renderer->Submit(std::move(list));
    m_renderer->RenderFrame();
    return m_renderer->ReadScreenPixels();
}

}  // namespace sheetlens
