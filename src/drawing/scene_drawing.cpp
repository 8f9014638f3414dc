#include "drawing/scene_drawing.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/camera.h"
#include "engine/ui.h"
#include "platform/model_geometry.h"
#include "presentation/curved_canvas.h"
#include "presentation/model_view.h"
#include "tracking/ar_camera.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {

namespace {

constexpr float kPi = 3.14159265358979F;

// Four thin bars `lineWidth` wide around a target `aspect` high per unit of width, just outside its
// edges (x across, z up), and a little above the plane: content of the marker's size lies exactly on
// the edges and on the plane, and would fight with bars drawn there.
MeshData OutlineMesh(float aspect, float lineWidth) {
    MeshData mesh;
    const float t = lineWidth;
    const float hx = 0.5F + t;
    const float hz = aspect * 0.5F + t;
    constexpr float kLift = 0.002F;
    const auto bar = [&mesh](float x0, float z0, float x1, float z1) {
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        for (const glm::vec2 corner :
             {glm::vec2(x0, z0), glm::vec2(x1, z0), glm::vec2(x1, z1), glm::vec2(x0, z1)}) {
            mesh.vertices.push_back({{corner.x, kLift, corner.y}, {0, 1, 0}, {0, 0}});
        }
        for (std::uint32_t i : {0U, 1U, 2U, 0U, 2U, 3U}) {
            mesh.indices.push_back(base + i);
        }
    };
    bar(-hx, hz - t, hx, hz);
    bar(-hx, -hz, hx, -hz + t);
    bar(-hx, -hz, -hx + t, hz);
    bar(hx - t, -hz, hx, hz);
    return mesh;
}

// Planes and outlines change shape rarely: the last few of each shape are kept, so that a frame like
// the last makes no mesh.
std::shared_ptr<const MeshData> Cached(float a, float b, MeshData (*make)(float, float)) {
    struct Entry {
        MeshData (*make)(float, float);
        float a;
        float b;
        std::shared_ptr<const MeshData> mesh;
    };
    static thread_local std::vector<Entry> cache;
    for (const Entry& entry : cache) {
        if (entry.make == make && entry.a == a && entry.b == b) {
            return entry.mesh;
        }
    }
    if (cache.size() > 16) {
        cache.erase(cache.begin());
    }
    cache.push_back({make, a, b, std::make_shared<const MeshData>(make(a, b))});
    return cache.back().mesh;
}

std::shared_ptr<const MeshData> CachedPlane(float aspect, float bend) {
    return Cached(aspect, bend, PlaneMesh);
}

float Bend(const SceneObject& object) {
    const auto* curve = object.GetComponent<CurvedCanvas>();
    return curve != nullptr && curve->vertexBending() ? static_cast<float>(curve->angle()) : 0.0F;
}

void AddPlanes(SceneObject& object, const glm::mat4& view, DrawList& list) {
    if (const auto* image = object.GetComponent<ImageView>()) {
        if (image->picture != nullptr && image->picture->texture != nullptr &&
            !image->picture->texture->image.empty()) {
            const glm::vec4 r = image->picture->rect;
            const float aspect = r.z > 0 ? r.w / r.z : 1.0F;
            MeshDraw draw;
            draw.mesh = CachedPlane(aspect, Bend(object));
            draw.model = view * object.transform().localToWorldMatrix();
            draw.texture = image->picture->texture;
            draw.color = image->color;
            draw.blend = image->material != nullptr && image->material->transparent ? BlendMode::Transparent
                                                                                    : BlendMode::Opaque;
            list.meshes.push_back(std::move(draw));
        }
    }
    if (const auto* video = object.GetComponent<TextureView>()) {
        if (video->texture != nullptr && !video->texture->image.empty()) {
            // The player hands out alpha videos' frames already unpacked: the colour half with the
            // mask half in its alpha.
            const bool alpha = video->material != nullptr && video->material->transparent;
            const auto width = static_cast<float>(video->texture->width());
            // A unit of width is the marker's width. An opaque plane takes its frame's aspect; an alpha
            // plane is square, since the presenter's alpha rescale gives it the picture's height.
            const float aspect =
                alpha ? 1.0F : static_cast<float>(video->texture->height()) / std::max(width, 1.0F);
            MeshDraw draw;
            draw.mesh = CachedPlane(aspect, Bend(object));
            draw.model = view * object.transform().localToWorldMatrix();
            draw.texture = video->texture;
            draw.color = video->color;
            draw.blend = alpha ? BlendMode::Transparent : BlendMode::Opaque;
            list.meshes.push_back(std::move(draw));
        }
    }
    if (const auto* model = object.GetComponent<ModelView>()) {
        // Package models draw one mesh per node object; models made in code draw whole.
        const ModelGeometry* geometry = nullptr;
        if (model->asset != nullptr) {
            geometry = model->mesh >= 0 ? model->asset->MeshGeometry(model->mesh) : model->asset->Geometry();
        }
        if (geometry != nullptr) {
            const glm::mat4 placed = view * object.transform().localToWorldMatrix();
            for (const ModelPart& part : geometry->parts) {
                MeshDraw draw;
                draw.mesh = part.mesh;
                draw.model = placed * part.transform;
                draw.texture = part.baseColorTexture;
                draw.color = part.baseColor;
                draw.blend = part.transparent ? BlendMode::Transparent : BlendMode::Opaque;
                draw.lit = true;
                list.meshes.push_back(std::move(draw));
            }
        }
    }
    if (const auto* outline = object.GetComponent<TargetOutline>();
        outline != nullptr && outline->debugShowOutline) {
        const auto* controller =
            object.parent() != nullptr ? object.parent()->GetComponent<ImageTargetController>() : nullptr;
        float aspect = 1;
        if (controller != nullptr && controller->target && !controller->target->images.empty()) {
            const Image& picture = *controller->target->images.front();
            aspect = picture.width > 0
                         ? static_cast<float>(picture.height) / static_cast<float>(picture.width)
                         : 1.0F;
        }
        MeshDraw draw;
        draw.mesh = Cached(aspect, outline->lineWidth, OutlineMesh);
        draw.model = view * object.transform().localToWorldMatrix();
        draw.color = outline->color;
        list.meshes.push_back(std::move(draw));
    }
}

// The active canvases, and the planes of the AR scene outside them. What lies under a canvas is its
// layout's business, which walks only what can show: a long list costs no walk here.
void CollectScene(SceneObject& object, const glm::mat4& view, DrawList& list,
                  std::vector<SceneObject*>& canvases) {
    if (!object.activeSelf()) {
        return;
    }
    if (object.GetComponent<Canvas>() != nullptr) {
        canvases.push_back(&object);
        return;
    }
    AddPlanes(object, view, list);
    for (const auto& child : object.children()) {
        CollectScene(*child, view, list, canvases);
    }
}

void CollectTextures(const SceneObject& object, std::vector<std::shared_ptr<const Texture>>& out) {
    const auto add = [&out](std::shared_ptr<const Texture> texture) {
        if (texture != nullptr && !texture->image.empty() &&
            std::find(out.begin(), out.end(), texture) == out.end()) {
            out.push_back(std::move(texture));
        }
    };
    if (const auto* image = object.GetComponent<ImageView>(); image != nullptr && image->picture != nullptr) {
        add(image->picture->texture);
    }
    if (const auto* video = object.GetComponent<TextureView>()) {
        add(video->texture);
    }
    if (const auto* model = object.GetComponent<ModelView>(); model != nullptr && model->asset != nullptr) {
        if (const ModelGeometry* geometry = model->asset->Geometry()) {
            for (const ModelPart& part : geometry->parts) {
                add(part.baseColorTexture);
            }
        }
    }
    for (const auto& child : object.children()) {
        CollectTextures(*child, out);
    }
}

}  // namespace

SceneLoadStep SceneResourceStep(std::size_t perFrame) {
    perFrame = std::max<std::size_t>(perFrame, 1);
    // Each load runs its own copy of this step, so the list and the place in it belong to one load.
    return [perFrame, collected = false, textures = std::vector<std::shared_ptr<const Texture>>(),
            next = std::size_t{0}](Engine& engine, const SceneLoad& load) mutable -> float {
        if (!collected) {
            collected = true;
            for (const auto& root : load.stagedRoots()) {
                CollectTextures(*root, textures);
            }
        }
        Renderer* renderer = engine.platform().renderer.get();
        for (std::size_t i = 0; i < perFrame && next < textures.size(); ++i, ++next) {
            if (renderer != nullptr) {
                renderer->PrepareTexture(textures[next]);
            }
        }
        if (next >= textures.size()) {
            textures.clear();  // the scene holds them from here on
            return 1.0F;
        }
        return static_cast<float>(next) / static_cast<float>(textures.size());
    };
}

MeshData PlaneMesh(float aspect, float bendDegrees) {
    MeshData mesh;
    // Bent, the plane keeps the footprint of the flat one: its side edges stay on the surface it lies
    // on, one unit apart, and its middle rises towards +z along `bend` of a cylinder's circumference.
    // Past half a turn the cylinder's diameter is that unit. The sign of the angle is not a direction.
    const float bend = std::min(std::abs(bendDegrees), 360.0F) * kPi / 180.0F;
    const int columns = bend != 0 ? 32 : 1;
    const float halfHeight = aspect * 0.5F;
    const float radius = bend < kPi ? 0.5F / std::sin(bend * 0.5F) : 0.5F;
    for (int c = 0; c <= columns; ++c) {
        const float u = static_cast<float>(c) / static_cast<float>(columns);
        glm::vec3 top(u - 0.5F, -halfHeight, 0);
        glm::vec3 normal(0, 0, 1);
        if (bend != 0) {
            const float phi = (u - 0.5F) * bend;
            top.x = radius * std::sin(phi);
            top.z = radius * (std::cos(phi) - std::cos(bend * 0.5F));
            normal = glm::vec3(std::sin(phi), 0, std::cos(phi));
        }
        glm::vec3 bottom = top;
        bottom.y = halfHeight;
        mesh.vertices.push_back({top, normal, {u, 0}});
        mesh.vertices.push_back({bottom, normal, {u, 1}});
    }
    for (int c = 0; c < columns; ++c) {
        const auto i = static_cast<std::uint32_t>(c * 2);
        for (std::uint32_t k : {i, i + 2, i + 1, i + 1, i + 2, i + 3}) {
            mesh.indices.push_back(k);
        }
    }
    return mesh;
}

void SceneDrawing::Draw(Engine& engine, ScreenSize screen, DrawList& list) {
    ResetDrawList(list);
    const ARCameraView* camera = engine.FindObjectOfType<ARCameraView>();
    glm::mat4 view(1.0F);
    // Scenes without the AR camera are drawn by their plain camera (+Z forward, like camera space).
    if (const Camera* plain = camera == nullptr ? engine.FindObjectOfType<Camera>() : nullptr) {
        const float aspect =
            static_cast<float>(std::max(screen.width, 1)) / static_cast<float>(std::max(screen.height, 1));
        list.projection = glm::perspectiveLH_NO(glm::radians(plain->fieldOfView), aspect,
                                                plain->nearClipPlane, plain->farClipPlane);
        view = plain->transform().worldToLocalMatrix();
        list.clearColor = glm::vec4(0.45F, 0.65F, 0.85F, 1);
    }
    if (camera != nullptr) {
        list.projection = camera->Projection(screen);
        view = camera->transform().worldToLocalMatrix();
        if (camera->picture() != nullptr && !camera->picture()->image.empty()) {
            list.background = camera->picture();
            list.backgroundUv = camera->PictureCrop(screen);
        }
    }
    m_canvases.clear();
    for (const auto& root : engine.roots()) {
        CollectScene(*root, view, list, m_canvases);
    }
    UiDrawWriter out(list.ui);
    for (SceneObject* canvas : m_canvases) {
        DrawWidgets(*canvas, screen, m_laidOut, out);
    }
}

SceneLoadStep SceneDrawing::ResourceStep() {
    return SceneResourceStep();
}

DrawList DrawScene(Engine& engine, ScreenSize screen) {
    DrawList list;
    SceneDrawing().Draw(engine, screen, list);
    return list;
}

}  // namespace sheetlens
