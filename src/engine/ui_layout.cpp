#include "engine/ui_layout.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

namespace {

// Canvas space: reference pixels, y up, origin at the canvas's bottom-left corner.
struct Box {
    glm::vec2 min{0};
    glm::vec2 size{0};
};

Box RectIn(const RectTransform& rect, const Box& parent) {
    const glm::vec2 anchorMin = parent.min + parent.size * rect.anchorMin;
    const glm::vec2 anchorMax = parent.min + parent.size * rect.anchorMax;
    const glm::vec2 size = glm::max(anchorMax - anchorMin + rect.sizeDelta, glm::vec2(0));
    const glm::vec2 reference = anchorMin + (anchorMax - anchorMin) * rect.pivot;
    const glm::vec2 pivotAt = reference + rect.anchoredPosition();
    return {pivotAt - size * rect.pivot, size};
}

struct Walker {
    CanvasFit fit;
    std::vector<LaidOutObject>& out;

    UiRect ToScreen(const Box& box) const {
        return {fit.origin.x + box.min.x * fit.scale,
                fit.origin.y + (kCanvasReferenceSize.y - box.min.y - box.size.y) * fit.scale,
                box.size.x * fit.scale, box.size.y * fit.scale};
    }

    void Visit(SceneObject& object, const Box& box, bool clipped, const UiRect& clip) {
        out.push_back({&object, ToScreen(box), clipped, clip});
        std::vector<SceneObject*> children;
        for (const auto& child : object.children()) {
            if (child->activeSelf() && child->rectTransform() != nullptr) {
                children.push_back(child.get());
            }
        }
        const auto* layout = object.GetComponent<LayoutRect>();
        auto* scroll = object.GetComponent<ScrollRect>();
        bool childClipped = clipped;
        UiRect childClip = clip;
        if (scroll != nullptr) {
            const UiRect own = ToScreen(box);
            if (clipped) {
                const float x0 = std::max(own.x, clip.x);
                const float y0 = std::max(own.y, clip.y);
                const float x1 = std::min(own.x + own.width, clip.x + clip.width);
                const float y1 = std::min(own.y + own.height, clip.y + clip.height);
                childClip = {x0, y0, std::max(0.0F, x1 - x0), std::max(0.0F, y1 - y0)};
            } else {
                childClip = own;
            }
            childClipped = true;
        }
        if (layout == nullptr) {
            for (SceneObject* child : children) {
                Visit(*child, RectIn(*child->rectTransform(), box), childClipped, childClip);
            }
            return;
        }
        // left, right, top, bottom
        const glm::vec4 pad = layout->padding;
        const float shift = scroll != nullptr ? scroll->offset : 0.0F;
        float cursor = 0;
        for (SceneObject* child : children) {
            const RectTransform& rect = *child->rectTransform();
            Box placed;
            if (layout->direction == LayoutRect::Direction::Vertical) {
                placed.size = {box.size.x - pad.x - pad.y, rect.sizeDelta.y};
                placed.min = {box.min.x + pad.x,
                              box.min.y + box.size.y - pad.z - cursor - placed.size.y + shift};
                cursor += placed.size.y + layout->spacing;
            } else {
                placed.size = {rect.sizeDelta.x, box.size.y - pad.z - pad.w};
                placed.min = {box.min.x + pad.x + cursor - shift, box.min.y + pad.w};
                cursor += placed.size.x + layout->spacing;
            }
            Visit(*child, placed, childClipped, childClip);
        }
        if (scroll != nullptr) {
            scroll->contentHeight = cursor - (children.empty() ? 0.0F : layout->spacing) + pad.z + pad.w;
            scroll->viewHeight = box.size.y;
            scroll->Scroll(0);
        }
    }
};

bool CatchesClicks(const SceneObject& object) {
    return object.GetComponent<ImageView>() != nullptr || object.GetComponent<TextureView>() != nullptr ||
           object.GetComponent<Button>() != nullptr;
}

bool Reaches(const LaidOutObject& entry, glm::vec2 point) {
    return entry.rect.Contains(point) && (!entry.clipped || entry.clip.Contains(point));
}

}  // namespace

CanvasFit FitCanvas(ScreenSize screen, glm::vec2 reference) {
    const glm::vec2 size(static_cast<float>(std::max(screen.width, 1)),
                         static_cast<float>(std::max(screen.height, 1)));
    const float scale = std::min(size.x / reference.x, size.y / reference.y);
    const glm::vec2 origin = (size - reference * scale) * 0.5F;
    return {scale, origin, {origin.x, origin.y, reference.x * scale, reference.y * scale}};
}

std::vector<LaidOutObject> LayOutCanvas(SceneObject& canvas, ScreenSize screen) {
    std::vector<LaidOutObject> out;
    if (!canvas.activeInHierarchy()) {
        return out;
    }
    Walker walker{FitCanvas(screen), out};
    walker.Visit(canvas, Box{{0, 0}, kCanvasReferenceSize}, false, {});
    return out;
}

Button* ButtonAt(const std::vector<LaidOutObject>& laidOut, glm::vec2 point) {
    for (auto it = laidOut.rbegin(); it != laidOut.rend(); ++it) {
        if (!Reaches(*it, point) || !CatchesClicks(*it->object)) {
            continue;
        }
        for (SceneObject* at = it->object; at != nullptr; at = at->parent()) {
            if (auto* button = at->GetComponent<Button>()) {
                return button;
            }
        }
        return nullptr;
    }
    return nullptr;
}

bool ClickAt(SceneObject& canvas, ScreenSize screen, glm::vec2 point) {
    Button* button = ButtonAt(LayOutCanvas(canvas, screen), point);
    return button != nullptr && button->Click();
}

bool ScrollAt(SceneObject& canvas, ScreenSize screen, glm::vec2 point, float pixels) {
    const auto laidOut = LayOutCanvas(canvas, screen);
    for (auto it = laidOut.rbegin(); it != laidOut.rend(); ++it) {
        auto* scroll = it->object->GetComponent<ScrollRect>();
        if (scroll != nullptr && Reaches(*it, point)) {
            scroll->Scroll(pixels / FitCanvas(screen).scale);
            return true;
        }
    }
    return false;
}

}  // namespace sheetlens
