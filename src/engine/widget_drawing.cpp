/*
 * Turns laid-out objects into a list of UI draws, frame after frame in the same memory.
 * WidgetDrawing::Draw gathers the active canvases, and DrawWidgets lays each one out and hands its
 * objects to AddWidgets in drawing order. One UiDrawWriter spans the whole frame: it overwrites
 * the slots of the previous frame, and its destructor cuts off those not used again.
 */
#include "engine/widget_drawing.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

namespace {

// The reference holds until the next Add, which may move the vector's memory, so callers finish
// one draw before they start another.
UiDraw& Rect(UiDrawWriter& out, const LaidOutObject& at, UiRect rect, glm::vec4 colour, float rounding = 0) {
    UiDraw& draw = out.Add();
    draw.kind = UiDraw::Kind::Rect;
    draw.rect = rect;
    draw.color = colour;
    draw.rounding = rounding;
    draw.clipped = at.clipped;
    draw.clip = at.clip;
    return draw;
}

// A label that is itself what its parent scrolls (a description) runs on as far as its text reaches.
bool ScrolledByParent(const SceneObject& object) {
    return object.parent() != nullptr && object.parent()->GetComponent<ScrollRect>() != nullptr;
}

// One object can give several draws, and later ones lie on top: image or button, then texture, bar
// and label. A button's own background appears when the object has no ImageView.
void AddWidgets(const LaidOutObject& at, float scale, UiDrawWriter& out) {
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
                // The smaller ratio keeps the whole picture inside: at full fill, a 50 x 50
                // picture in a 200 x 100 box gets factor 2, becomes 100 x 100 and moves in by 50
                // from the left.
                const float fit = std::min(rect.width / r.z, rect.height / r.w);
                const float width = r.z * fit;
                const float height = r.w * fit;
                rect = {rect.x + (rect.width - width) * 0.5F, rect.y + (rect.height - height) * 0.5F, width,
                        height};
                rect.width *= std::clamp(image->fillAmount, 0.0F, 1.0F);
            }
            UiDraw& draw = Rect(out, at, rect, image->color);
            draw.kind = UiDraw::Kind::Image;
            draw.texture = picture->texture;
            // `r` is in texels and is divided by the texture's size. The right edge follows the
            // fill, so a partial fill crops the picture instead of squeezing it: a region 64 wide
            // at x 0 of a 256 wide texture, half filled, ends at u 0.125.
            draw.uv = {r.x / tw, r.y / th, (r.x + r.z * std::clamp(image->fillAmount, 0.0F, 1.0F)) / tw,
                       (r.y + r.w) / th};
        } else {
            Rect(out, at, rect, image->color, 12 * scale);
        }
    } else if (const auto* button = object.GetComponent<Button>()) {
        const glm::vec4 colour =
            button->interactable ? glm::vec4(0.16F, 0.45F, 0.85F, 1) : glm::vec4(0.4F, 0.4F, 0.45F, 1);
        Rect(out, at, at.rect, colour, 14 * scale);
    }
    if (const auto* texture = object.GetComponent<TextureView>()) {
        if (texture->texture != nullptr && !texture->texture->image.empty()) {
            UiDraw& draw = Rect(out, at, at.rect, texture->color);
            draw.kind = UiDraw::Kind::Image;
            draw.texture = texture->texture;
        }
    }
    if (const auto* bar = object.GetComponent<ProgressBar>()) {
        const float span = bar->maxValue - bar->minValue;
        // A range from 20 to 120 with value 70 gives 0.5, shown as 50%. An empty or reversed range
        // gives 0 and avoids the division.
        const float fill = span > 0 ? std::clamp((bar->value() - bar->minValue) / span, 0.0F, 1.0F) : 0.0F;
        Rect(out, at, at.rect, glm::vec4(0.2F, 0.22F, 0.26F, 1), at.rect.height * 0.5F);
        UiRect filled = at.rect;
        filled.width *= fill;
        if (filled.width > 0) {
            Rect(out, at, filled, glm::vec4(0.2F, 0.75F, 0.4F, 1), at.rect.height * 0.5F);
        }
        if (bar->showPercentage) {
            UiDraw& text = Rect(out, at, at.rect, glm::vec4(1));
            text.kind = UiDraw::Kind::Text;
            text.text = std::to_string(static_cast<int>(std::round(fill * 100))) + "%";
            text.textSize = at.rect.height * 0.8F;
            text.align = TextAlign::Centre;
        }
    }
    if (const auto* label = object.GetComponent<Label>()) {
        UiDraw& draw = Rect(out, at, at.rect, label->color);
        draw.kind = UiDraw::Kind::Text;
        StripMarkup(label->text, draw.text);
        draw.textSize = label->fontSize * scale;
        draw.align = label->alignment == Label::Alignment::Centre ? TextAlign::Centre : TextAlign::Left;
        draw.ellipsis = !ScrolledByParent(object);
        if (draw.text.empty()) {
            // The text is stripped straight into the slot, so whether anything is left shows only
            // after Add. Drop gives back the newest draw, so nothing may be added in between.
            out.Drop();
        }
    }
}

void CollectCanvases(SceneObject& object, std::vector<SceneObject*>& canvases) {
    if (!object.activeSelf()) {
        return;
    }
    if (object.GetComponent<Canvas>() != nullptr) {
        canvases.push_back(&object);
        // A canvas below another is not collected: the outer one's layout walks through it, and
        // collecting both would draw it twice.
        return;
    }
    for (const auto& child : object.children()) {
        CollectCanvases(*child, canvases);
    }
}

}  // namespace

UiDraw& UiDrawWriter::Add() {
    if (m_used == m_out.size()) {
        ++m_used;
        return m_out.emplace_back();
    }
    UiDraw& draw = m_out[m_used++];
    // The assignment below would replace the string's buffer, so it is moved out first and put
    // back empty. All other fields go back to their defaults, and nothing of the earlier draw
    // shows through.
    std::string text = std::move(draw.text);  // its memory serves the new draw's text
    text.clear();
    draw = UiDraw{};
    draw.text = std::move(text);
    return draw;
}

void DrawWidgets(SceneObject& canvas, ScreenSize screen, std::vector<LaidOutObject>& laidOut,
                 UiDrawWriter& out) {
    const float scale = FitCanvas(screen).scale;
    LayOutCanvas(canvas, screen, laidOut);
    for (const LaidOutObject& at : laidOut) {
        AddWidgets(at, scale, out);
    }
}

std::string StripMarkup(std::string_view text) {
    std::string out;
    StripMarkup(text, out);
    return out;
}

// `text` must not view into `out`, which is cleared before the first read.
void StripMarkup(std::string_view text, std::string& out) {
    static constexpr std::string_view kTags[] = {"color", "b", "i", "size", "u"};
    out.clear();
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
                const std::string_view name = tag.substr(0, tag.find('='));
                // The name ends at an equals sign, so tags with a value match too. Opening and
                // closing tags are not paired: a stray one also goes. Any other bracket is copied
                // alone and the scan resumes right after it, so a less-than sign ahead of a real
                // tag stays and the tag is still removed.
                if (std::find(std::begin(kTags), std::end(kTags), name) != std::end(kTags)) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
        ++i;
    }
}

void ResetDrawList(DrawList& list) {
    list.clearColor = glm::vec4(0, 0, 0, 1);
    list.background.reset();
    list.backgroundUv = glm::vec4(0, 0, 1, 1);
    list.projection = glm::mat4(1.0F);
    list.meshes.clear();
}

void WidgetDrawing::Draw(Engine& engine, ScreenSize screen, DrawList& list) {
    ResetDrawList(list);
    m_canvases.clear();
    for (const auto& root : engine.roots()) {
        CollectCanvases(*root, m_canvases);
    }
    // Declared outside the loop so that canvases append to one list, those of later roots on top.
    // With no canvas at all, its destructor empties the list.
    UiDrawWriter out(list.ui);
    for (SceneObject* canvas : m_canvases) {
        DrawWidgets(*canvas, screen, m_laidOut, out);
    }
}

}  // namespace sheetlens
