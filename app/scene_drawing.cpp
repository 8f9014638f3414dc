/*
 * Turns the scene's object tree into a DrawList, a flat list of meshes and widgets for a renderer.
 * DrawScene picks a camera and walks the roots with CollectScene, which adds planes and models
 * through AddPlanes and sets the canvases aside; each canvas is then laid out, and AddWidgets
 * turns its objects into UI draws. The view matrix is multiplied into each mesh's transform here,
 * so the meshes arrive in camera space. SceneResourceStep stands apart from this path: it runs
 * while a scene loads and hands the textures of the staged objects to the renderer a few at a
 * time.
 */
#include "scene_drawing.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/camera.h"
#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "platform/model_geometry.h"
#include "presentation/curved_canvas.h"
#include "presentation/model_view.h"
#include "tracking/ar_camera.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {

namespace {

constexpr float kPi = 3.14159265358979F;

// Gives the mesh of a plane shape, building it on a miss. Shapes match on exact float equality.
// The cache belongs to one thread and so needs no lock, and a mesh dropped from it lives on while
// a draw still holds it.
std::shared_ptr<const MeshData> CachedPlane(float aspect, float bend) {
    // Planes change shape rarely; the last few are kept.
    struct Entry {
        float aspect;
        float bend;
        std::shared_ptr<const MeshData> mesh;
    };
    static thread_local std::vector<Entry> cache;
    for (const Entry& entry : cache) {
        if (entry.aspect == aspect && entry.bend == bend) {
            return entry.mesh;
        }
    }
    // Tested before the new entry goes in, so at most nine are kept. The one built first leaves
    // first, however recently it was used.
    if (cache.size() > 8) {
        cache.erase(cache.begin());
    }
    cache.push_back({aspect, bend, std::make_shared<const MeshData>(PlaneMesh(aspect, bend))});
    return cache.back().mesh;
}

// Degrees for PlaneMesh; 0, which means flat, when the object has no CurvedCanvas or its vertex
// bending is off.
float Bend(const SceneObject& object) {
    const auto* curve = object.GetComponent<CurvedCanvas>();
    return curve != nullptr && curve->vertexBending() ? static_cast<float>(curve->angle()) : 0.0F;
}

// The components are tested independently, so one object can add a picture, a video plane, a model
// and an outline. A picture or video whose texture has no pixels adds nothing.
void AddPlanes(SceneObject& object, const glm::mat4& view, DrawList& list) {
    if (const auto* image = object.GetComponent<ImageView>()) {
        if (image->picture != nullptr && image->picture->texture != nullptr &&
            !image->picture->texture->image.empty()) {
            const glm::vec4 r = image->picture->rect;
            // Planes are one unit wide, so only height over width matters: a rect of 400 by 300
            // gives 0.75. A rect without width falls back to a square instead of dividing by zero.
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
            // A mesh index of 0 or more picks one mesh of the asset; a negative one stands for the
            // whole model.
            geometry = model->mesh >= 0 ? model->asset->MeshGeometry(model->mesh) : model->asset->Geometry();
        }
        if (geometry != nullptr) {
            const glm::mat4 placed = view * object.transform().localToWorldMatrix();
            for (const ModelPart& part : geometry->parts) {
                MeshDraw draw;
                draw.mesh = part.mesh;
                // Read from right to left: the part is placed inside its model, then the model in
                // the world, then the world before the camera.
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
        // The picture that gives the outline its shape belongs to the parent's controller. Without
        // a parent, controller, target or image the outline is drawn square.
        const auto* controller =
            object.parent() != nullptr ? object.parent()->GetComponent<ImageTargetController>() : nullptr;
        float aspect = 1;
        if (controller != nullptr && controller->target && !controller->target->images.empty()) {
            const Image& picture = *controller->target->images.front();
            aspect = picture.width > 0
                         ? static_cast<float>(picture.height) / static_cast<float>(picture.width)
                         : 1.0F;
        }
        // Four thin bars around the target's edges, just outside them (x across, z up, in units of the
        // target's width), and a little above the plane: content of the marker's size lies exactly on
        // the edges and on the plane, and would fight with bars drawn there.
        auto mesh = std::make_shared<MeshData>();
        const float t = outline->lineWidth;
        // Half extents of the outer edge. With a line of 0.01 and an aspect of 0.5, hx is 0.51 and
        // hz 0.26, so the inner edges of the bars lie at 0.5 and 0.25, exactly on the target's
        // border.
        const float hx = 0.5F + t;
        const float hz = aspect * 0.5F + t;
        constexpr float kLift = 0.002F;
        // Adds one rectangle as four corners and two triangles. The indices start at the number of
        // vertices already there, which lets all four bars share one mesh and one draw.
        const auto bar = [&mesh](float x0, float z0, float x1, float z1) {
            const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
            for (const glm::vec2 corner :
                 {glm::vec2(x0, z0), glm::vec2(x1, z0), glm::vec2(x1, z1), glm::vec2(x0, z1)}) {
                mesh->vertices.push_back({{corner.x, kLift, corner.y}, {0, 1, 0}, {0, 0}});
            }
            for (std::uint32_t i : {0U, 1U, 2U, 0U, 2U, 3U}) {
                mesh->indices.push_back(base + i);
            }
        };
        bar(-hx, hz - t, hx, hz);
        bar(-hx, -hz, hx, -hz + t);
        bar(-hx, -hz, -hx + t, hz);
        bar(hx - t, -hz, hx, hz);
        MeshDraw draw;
        draw.mesh = std::move(mesh);
        draw.model = view * object.transform().localToWorldMatrix();
        draw.color = outline->color;
        list.meshes.push_back(std::move(draw));
    }
}

// The active canvases, and the planes of the AR scene outside them. What lies under a canvas is its
// layout's business, which walks only what can show: a long list costs no walk here.
void CollectScene(SceneObject& object, const glm::mat4& view, DrawList& list,
                  std::vector<SceneObject*>& canvases) {
    // Leaving here drops the whole subtree, so children that are active themselves stay undrawn
    // under an inactive parent.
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

// The common start of the widget draws. It carries over the clip of the laid-out object, so a
// caller that only changes the kind and its content cannot lose the clipping.
UiDraw Rect(const LaidOutObject& at, UiRect rect, glm::vec4 colour, float rounding = 0) {
    UiDraw draw;
    draw.kind = UiDraw::Kind::Rect;
    draw.rect = rect;
    draw.color = colour;
    draw.rounding = rounding;
    draw.clipped = at.clipped;
    draw.clip = at.clip;
    return draw;
}

// Appends the draws of one laid-out object, with a background ahead of what goes over it: a bar's
// track, its fill, its percentage, and the label last. A button gets a body of its own only when
// the object has no ImageView; otherwise the image is its face.
void AddWidgets(const LaidOutObject& at, float scale, DrawList& list) {
    SceneObject& object = *at.object;
    if (const auto* image = object.GetComponent<ImageView>()) {
        UiRect rect = at.rect;
        rect.width *= std::clamp(image->fillAmount, 0.0F, 1.0F);
        const auto& picture = image->picture;
        if (rect.width <= 0) {
            // An empty fill (the record countdown at rest) draws nothing, not a rounded sliver.
        } else if (picture != nullptr && picture->texture != nullptr && !picture->texture->image.empty()) {
            const float tw = static_cast<float>(picture->texture->width());
            const float th = static_cast<float>(picture->texture->height());
            const glm::vec4 r = picture->rect;
            if (image->preserveAspect && r.z > 0 && r.w > 0 && rect.width > 0 && rect.height > 0) {
                // The smaller ratio is the one at which both sides fit: a 200 by 100 picture in a
                // 100 by 100 rect gives min(0.5, 1) = 0.5, so it becomes 100 by 50, with 25 pixels
                // free above and below.
                const float fit = std::min(rect.width / r.z, rect.height / r.w);
                const float width = r.z * fit;
                const float height = r.w * fit;
                rect = {rect.x + (rect.width - width) * 0.5F, rect.y + (rect.height - height) * 0.5F, width,
                        height};
                rect.width *= std::clamp(image->fillAmount, 0.0F, 1.0F);
            }
            UiDraw draw = Rect(at, rect, image->color);
            draw.kind = UiDraw::Kind::Image;
            draw.texture = picture->texture;
            // Turns the picture's pixel rect into fractions of its texture, with the right edge
            // moved in by the fill. At x 64 and width 128 in a texture 256 wide, a fill of 0.5
            // gives 0.25 to 0.5.
            draw.uv = {r.x / tw, r.y / th, (r.x + r.z * std::clamp(image->fillAmount, 0.0F, 1.0F)) / tw,
                       (r.y + r.w) / th};
            list.ui.push_back(std::move(draw));
        } else {
            // An image without a usable picture still shows, as a rounded box in its own colour.
            list.ui.push_back(Rect(at, rect, image->color, 12 * scale));
        }
    } else if (const auto* button = object.GetComponent<Button>()) {
        const glm::vec4 colour =
            button->interactable ? glm::vec4(0.16F, 0.45F, 0.85F, 1) : glm::vec4(0.4F, 0.4F, 0.45F, 1);
        list.ui.push_back(Rect(at, at.rect, colour, 14 * scale));
    }
    if (const auto* texture = object.GetComponent<TextureView>()) {
        if (texture->texture != nullptr && !texture->texture->image.empty()) {
            UiDraw draw = Rect(at, at.rect, texture->color);
            draw.kind = UiDraw::Kind::Image;
            draw.texture = texture->texture;
            list.ui.push_back(std::move(draw));
        }
    }
    if (const auto* bar = object.GetComponent<ProgressBar>()) {
        const float span = bar->maxValue - bar->minValue;
        // A range of zero or negative length counts as empty, which avoids the division. A value
        // of 30 between 20 and 60 gives 10 / 40 = 0.25, shown as 25%.
        const float fill = span > 0 ? std::clamp((bar->value() - bar->minValue) / span, 0.0F, 1.0F) : 0.0F;
        list.ui.push_back(Rect(at, at.rect, glm::vec4(0.2F, 0.22F, 0.26F, 1), at.rect.height * 0.5F));
        UiRect filled = at.rect;
        filled.width *= fill;
        if (filled.width > 0) {
            list.ui.push_back(Rect(at, filled, glm::vec4(0.2F, 0.75F, 0.4F, 1), at.rect.height * 0.5F));
        }
        if (bar->showPercentage) {
            UiDraw text = Rect(at, at.rect, glm::vec4(1));
            text.kind = UiDraw::Kind::Text;
            text.text = std::to_string(static_cast<int>(std::round(fill * 100))) + "%";
            text.textSize = at.rect.height * 0.8F;
            text.align = TextAlign::Centre;
            list.ui.push_back(std::move(text));
        }
    }
    if (const auto* label = object.GetComponent<Label>()) {
        UiDraw draw = Rect(at, at.rect, label->color);
        draw.kind = UiDraw::Kind::Text;
        draw.text = StripMarkup(label->text);
        draw.textSize = label->fontSize * scale;
        draw.align = label->alignment == Label::Alignment::Centre ? TextAlign::Centre : TextAlign::Left;
        // Tested after the markup is gone, so a label made of tags alone adds no draw.
        if (!draw.text.empty()) {
            list.ui.push_back(std::move(draw));
        }
    }
}

// Unlike CollectScene, this walks inactive objects and the insides of canvases too, so that what
// is hidden at the start and shown later is also prepared. Each texture is listed once, and those
// without pixels are left out. The search for duplicates is linear, so the cost grows with the
// square of the number of textures.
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
    // With 0 a call would never advance, and a scene that has textures would never finish loading.
    perFrame = std::max<std::size_t>(perFrame, 1);
    // Each load runs its own copy of this step, so the list and the place in it belong to one load.
    return [perFrame, collected = false, textures = std::vector<std::shared_ptr<const Texture>>(),
            next = std::size_t{0}](Engine& engine, const SceneLoad& load) mutable -> float {
        // Done on the first call because the staged roots come with the load and are not known
        // when the step is made.
        if (!collected) {
            collected = true;
            for (const auto& root : load.stagedRoots()) {
                CollectTextures(*root, textures);
            }
        }
        Renderer* renderer = engine.platform().renderer.get();
        for (std::size_t i = 0; i < perFrame && next < textures.size(); ++i, ++next) {
            // Without a renderer the textures are passed over but still counted, so the load
            // completes all the same.
            if (renderer != nullptr) {
                renderer->PrepareTexture(textures[next]);
            }
        }
        // This also catches a scene without textures, which finishes on the first call and never
        // reaches the division by zero below.
        if (next >= textures.size()) {
            textures.clear();  // the scene holds them from here on
            return 1.0F;
        }
        return static_cast<float>(next) / static_cast<float>(textures.size());
    };
}

// Drops the opening and closing tags named in kTags and keeps the text between them. Names have to
// match exactly, in lower case. Anything else in angle brackets, and a bracket that is never
// closed, stays in the text as written.
std::string StripMarkup(std::string_view text) {
    static constexpr std::string_view kTags[] = {"color", "b", "i", "size", "u"};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i);
            if (close != std::string_view::npos) {
                std::string_view tag = text.substr(i + 1, close - i - 1);
                if (!tag.empty() && tag.front() == '/') {
                    tag.remove_prefix(1);
                }
                // Cuts off a value such as a colour or size. Without an equals sign find returns
                // npos, and substr then takes the whole tag.
                const std::string_view name = tag.substr(0, tag.find('='));
                if (std::find(std::begin(kTags), std::end(kTags), name) != std::end(kTags)) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Builds an upright plane in x and y around the origin, one unit wide and `aspect` high, facing
// +z. The picture's top row (v = 0) lies at negative y. Vertices come in pairs, top then bottom,
// from left to right.
MeshData PlaneMesh(float aspect, float bendDegrees) {
    MeshData mesh;
    // Bent, the plane keeps the footprint of the flat one: its side edges stay on the surface it lies
    // on, one unit apart, and its middle rises towards +z along `bend` of a cylinder's circumference.
    // Past half a turn the cylinder's diameter is that unit. The sign of the angle is not a direction.
    const float bend = std::min(std::abs(bendDegrees), 360.0F) * kPi / 180.0F;
    // A flat plane needs only one column of two triangles; a bent one gets 32 columns, so 66
    // vertices, to look round.
    const int columns = bend != 0 ? 32 : 1;
    const float halfHeight = aspect * 0.5F;
    // Chosen so that the side edges stay one unit apart: 90 degrees gives 0.5 / 0.707 = 0.707, and
    // 180 degrees gives 0.5, where the second case takes over without a jump. For a flat plane the
    // division by zero yields a value that is not read.
    const float radius = bend < kPi ? 0.5F / std::sin(bend * 0.5F) : 0.5F;
    for (int c = 0; c <= columns; ++c) {
        const float u = static_cast<float>(c) / static_cast<float>(columns);
        glm::vec3 top(u - 0.5F, -halfHeight, 0);
        glm::vec3 normal(0, 0, 1);
        if (bend != 0) {
            const float phi = (u - 0.5F) * bend;
            top.x = radius * std::sin(phi);
            // Taking off the cosine at the edge puts both side edges at z = 0. At 90 degrees the
            // middle then rises to 0.707 * (1 - 0.707), about 0.21.
            top.z = radius * (std::cos(phi) - std::cos(bend * 0.5F));
            normal = glm::vec3(std::sin(phi), 0, std::cos(phi));
        }
        glm::vec3 bottom = top;
        bottom.y = halfHeight;
        mesh.vertices.push_back({top, normal, {u, 0}});
        mesh.vertices.push_back({bottom, normal, {u, 1}});
    }
    for (int c = 0; c < columns; ++c) {
        // Vertices i and i + 1 are the top and bottom of the column's left edge, i + 2 and i + 3
        // those of its right edge, which it shares with the next column.
        const auto i = static_cast<std::uint32_t>(c * 2);
        for (std::uint32_t k : {i, i + 2, i + 1, i + 1, i + 2, i + 3}) {
            mesh.indices.push_back(k);
        }
    }
    return mesh;
}

// Builds the draw list afresh from the scene's present state. An AR camera takes precedence over a
// plain one; with neither, the view stays the identity and the list keeps its default projection.
DrawList DrawScene(Engine& engine, ScreenSize screen) {
    DrawList list;
    const ARCameraView* camera = engine.FindObjectOfType<ARCameraView>();
    glm::mat4 view(1.0F);
    // Scenes without the AR camera are drawn by their plain camera (+Z forward, like camera space).
    if (const Camera* plain = camera == nullptr ? engine.FindObjectOfType<Camera>() : nullptr) {
        // Both sides are held to at least 1, so a screen without any size does not cause a
        // division by zero.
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
        // Without a camera picture the list's background stays unset, and the scene's own content
        // is still drawn.
        if (camera->picture() != nullptr && !camera->picture()->image.empty()) {
            list.background = camera->picture();
            list.backgroundUv = camera->PictureCrop(screen);
        }
    }
    std::vector<SceneObject*> canvases;
    for (const auto& root : engine.roots()) {
        CollectScene(*root, view, list, canvases);
    }
    // Laid-out rects are already in screen pixels; the scale is for the sizes AddWidgets takes
    // from elsewhere, such as fonts and corner rounding. A font size of 20 at a scale of 1.5
    // becomes 30 pixels.
    const float scale = FitCanvas(screen).scale;
    for (SceneObject* canvas : canvases) {
        for (const LaidOutObject& at : LayOutCanvas(*canvas, screen)) {
            AddWidgets(at, scale, list);
        }
    }
    return list;
}

}  // namespace sheetlens
