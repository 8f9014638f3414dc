/*
 * Turns a canvas's object tree into a flat list of screen rectangles, and answers clicks and
 * scrolls from that list. Walker::Visit descends in canvas units and appends each object before
 * its children, so hit tests read the list from the back. Boxes under a LayoutRect come from
 * Walker::Place, which caches them in the component. A layout pass also writes a ScrollRect's
 * heights, so ScrollIntoView lays out before it reads them.
 */
#include "engine/ui_layout.h"

#include <algorithm>
#include <limits>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

namespace {

// Canvas space: reference pixels, y up, origin at the canvas's bottom-left corner.
struct Box {
    glm::vec2 min{0};
    glm::vec2 size{0};
};

// With a 720 x 1280 parent at the origin, anchors and pivot at 0.5, a sizeDelta of 200 x 100 and
// an anchored position of (0, -40), the reference is (360, 640), the pivot lands at (360, 600) and
// the box starts at (260, 550).
Box RectIn(const RectTransform& rect, const Box& parent) {
    const glm::vec2 anchorMin = parent.min + parent.size * rect.anchorMin;
    const glm::vec2 anchorMax = parent.min + parent.size * rect.anchorMax;
    // A negative sizeDelta insets a stretched rectangle; one beyond the anchors' span stops at
    // size zero.
    const glm::vec2 size = glm::max(anchorMax - anchorMin + rect.sizeDelta, glm::vec2(0));
    const glm::vec2 reference = anchorMin + (anchorMax - anchorMin) * rect.pivot;
    const glm::vec2 pivotAt = reference + rect.anchoredPosition();
    return {pivotAt - size * rect.pivot, size};
}

UiRect Intersect(const UiRect& a, const UiRect& b) {
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width);
    const float y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0.0F, x1 - x0), std::max(0.0F, y1 - y0)};
}

using Placement = LayoutRect::Placement;

// Where a layout puts `child` inside its `box`, its content moved back by `shift`.
Box PlacedBox(const LayoutRect& layout, const Box& box, const Placement::Child& child, float shift) {
    const glm::vec4 pad = layout.padding;  // left, right, top, bottom
    if (layout.direction == LayoutRect::Direction::Vertical) {
        // `start` counts down from the top while canvas y runs up, so the length comes off too. In
        // a box 400 high at y 0 with top padding 10, a child at start 110 with length 100 gets y
        // 180; a shift of 50 raises it to 230.
        return {{box.min.x + pad.x, box.min.y + box.size.y - pad.z - child.start - child.length + shift},
                {box.size.x - pad.x - pad.y, child.length}};
    }
    return {{box.min.x + pad.x + child.start - shift, box.min.y + pad.w},
            {child.length, box.size.y - pad.z - pad.w}};
}

struct Walker {
    CanvasFit fit;
    UiRect screen;  // nothing outside it shows or can be clicked
    std::vector<LaidOutObject>& out;

    // At scale 1.5 and origin 0, a box at (260, 590) of 200 x 100 has its top 590 units below the
    // canvas's top and becomes (390, 885) with 300 x 150 pixels.
    UiRect ToScreen(const Box& box) const {
        return {fit.origin.x + box.min.x * fit.scale,
                fit.origin.y + (kCanvasReferenceSize.y - box.min.y - box.size.y) * fit.scale,
                box.size.x * fit.scale, box.size.y * fit.scale};
    }

    // Does not test whether `object` itself is active: callers do that first. `clip` has a meaning
    // only while `clipped` is true.
    void Visit(SceneObject& object, const Box& box, bool clipped, const UiRect& clip) {
        out.push_back({&object, ToScreen(box), clipped, clip});
        auto* layout = object.GetComponent<LayoutRect>();
        auto* scroll = object.GetComponent<ScrollRect>();
        bool childClipped = clipped;
        UiRect childClip = clip;
        if (scroll != nullptr) {
            const UiRect own = ToScreen(box);
            // A ScrollRect clips its children, not itself; a list inside another shows where both
            // rectangles overlap.
            childClip = clipped ? Intersect(own, clip) : own;
            childClipped = true;
        }
        if (layout == nullptr) {
            for (const auto& child : object.children()) {
                if (child->activeSelf() && child->rectTransform() != nullptr) {
                    Visit(*child, RectIn(*child->rectTransform(), box), childClipped, childClip);
                }
            }
            return;
        }
        const Placement& placement = Place(object, *layout, box.size);
        if (scroll != nullptr) {
            // Both heights go in before Scroll runs and the offset is read after it, so the shift
            // fits this pass's content.
            scroll->contentHeight = placement.contentLength;
            scroll->viewHeight = box.size.y;
            scroll->Scroll(0);
        }
        const float shift = scroll != nullptr ? scroll->offset : 0.0F;
        // The stretch of the content that can show, in the placement's units from the start of the
        // content: a child wholly outside it, with all it hangs out of its box, is neither drawn nor
        // clickable, and costs no visit.
        const bool vertical = layout->direction == LayoutRect::Direction::Vertical;
        const UiRect view = childClipped ? Intersect(childClip, screen) : screen;
        // A default child marks the start of the content, where the placement's units count from.
        // At scale 1.5, unpadded and scrolled by 200, that point lies 300 pixels above the list's
        // top, and a view 600 pixels high runs from 200 to 600.
        const UiRect first = ToScreen(PlacedBox(*layout, box, Placement::Child{}, shift));
        const float viewStart = vertical ? (view.y - first.y) / fit.scale : (view.x - first.x) / fit.scale;
        const float viewEnd = viewStart + (vertical ? view.height : view.width) / fit.scale;
        const auto& children = placement.children;
        // `reach` never falls, so the first child that can show is found by halving.
        auto it = std::lower_bound(children.begin(), children.end(), viewStart,
                                   [](const Placement::Child& child, float at) { return child.reach < at; });
        for (; it != children.end(); ++it) {
            // Starts are in order and no child hangs out ahead by more than `mostBefore`, so
            // nothing later can show. With `mostBefore` 20 and a view ending at 600, a child
            // starting at 630 ends the walk.
            if (placement.ordered && it->start - placement.mostBefore > viewEnd) {
                break;  // this one and every later one start past the view
            }
            // Past the first match, `reach` may come from an earlier child that hangs out far, so
            // each child is still tested on its own.
            if (it->start - it->before <= viewEnd && it->start + it->length + it->after >= viewStart) {
                Visit(*it->object, PlacedBox(*layout, box, *it, shift), childClipped, childClip);
            }
        }
    }

    // The layout's placement of its active children, made again only when something below its object
    // or one of its settings changed.
    static const Placement& Place(SceneObject& object, LayoutRect& layout, glm::vec2 boxSize) {
        Placement& placement = layout.placement;
        // Spacing is compared separately: it moves where children start but not how far they hang
        // out, so a new spacing renews the starts and keeps the measures.
        const bool sameBox = placement.valid && placement.boxSize == boxSize &&
                             placement.padding == layout.padding && placement.direction == layout.direction;
        if (sameBox && placement.revision == object.subtreeRevision() &&
            placement.spacing == layout.spacing) {
            return placement;
        }
        // What a child hangs out of its box depends only on its subtree and its box's other side: a child
        // whose subtree did not change keeps what was measured, so an item added to a long list costs
        // one measure, not one per item.
        std::vector<Placement::Child> measured;
        if (sameBox) {
            measured = std::move(placement.children);
        }
        // Walks the old children in step with the new. With A, B, C before and A, X, B, C now, X
        // matches neither B nor C and is measured while `match` waits on B. Two neighbours removed
        // at once break the step: later children are measured again, slower but with the same
        // result.
        std::size_t match = 0;
        placement.valid = true;
        placement.revision = object.subtreeRevision();
        placement.boxSize = boxSize;
        placement.padding = layout.padding;
        placement.spacing = layout.spacing;
        placement.direction = layout.direction;
        placement.ordered = true;
        placement.mostBefore = 0;
        placement.children.clear();
        const bool vertical = layout.direction == LayoutRect::Direction::Vertical;
        // Each child is laid out once on its own, at scale 1 and with nothing culled, to learn how far
        // its subtree reaches out of its box.
        constexpr float kHuge = std::numeric_limits<float>::max() / 4;
        std::vector<LaidOutObject> parts;
        // With kHuge a quarter of the largest float, the width and the far edge that Intersect
        // adds up stay finite.
        Walker probe{CanvasFit{1, {0, 0}, {}}, UiRect{-kHuge, -kHuge, 2 * kHuge, 2 * kHuge}, parts};
        const Box box{{0, 0}, boxSize};
        float cursor = 0;
        float reach = std::numeric_limits<float>::lowest();
        for (const auto& child : object.children()) {
            const RectTransform* rect = child->rectTransform();
            if (!child->activeSelf() || rect == nullptr) {
                continue;
            }
            Placement::Child placed;
            placed.object = child.get();
            placed.start = cursor;
            placed.length = vertical ? rect->sizeDelta.y : rect->sizeDelta.x;
            placed.revision = child->subtreeRevision();
            // The earlier children in step with these, past one that went.
            if (match + 1 < measured.size() && measured[match].object != child.get() &&
                measured[match + 1].object == child.get()) {
                // This also passes a child whose measure was not reused because it changed: the
                // branch below leaves `match` on it.
                ++match;
            }
            if (match < measured.size() && measured[match].object == child.get() &&
                measured[match].revision == placed.revision && measured[match].length == placed.length) {
                placed.before = measured[match].before;
                placed.after = measured[match].after;
                ++match;
            } else {
                const Box own = PlacedBox(layout, box, placed, 0);
                const UiRect ownRect = probe.ToScreen(own);
                parts.clear();
                probe.Visit(*child, own, false, {});
                // With the child at 100 to 200 and a part at 90 to 130, `before` is 10 and `after`
                // 0. The child is its own first part and gives zero both ways, so neither goes
                // negative. Clips are ignored, so scrolled content in a nested list may count for
                // more than shows, which costs a visit but hides nothing.
                for (const LaidOutObject& part : parts) {
                    const float partStart = vertical ? part.rect.y : part.rect.x;
                    const float partEnd = partStart + (vertical ? part.rect.height : part.rect.width);
                    const float ownStart = vertical ? ownRect.y : ownRect.x;
                    const float ownEnd = ownStart + (vertical ? ownRect.height : ownRect.width);
                    placed.before = std::max(placed.before, ownStart - partStart);
                    placed.after = std::max(placed.after, partEnd - ownEnd);
                }
            }
            // The running maximum keeps the values sorted for the search in Visit: children
            // reaching to 100, 250 and 200 store 100, 250 and 250.
            reach = std::max(reach, placed.start + placed.length + placed.after);
            placed.reach = reach;
            placement.mostBefore = std::max(placement.mostBefore, placed.before);
            // A negative sum moves the next start backwards, and Visit then has to test children
            // to the end of the list.
            placement.ordered = placement.ordered && placed.length + layout.spacing >= 0;
            placement.children.push_back(placed);
            cursor += placed.length + layout.spacing;
        }
        // The loop adds a spacing after the last child too, so one comes off: three children of
        // 100 with spacing 10 bring `cursor` to 330 and the content to 320, or 350 with padding 10
        // and 20.
        placement.contentLength = cursor - (placement.children.empty() ? 0.0F : layout.spacing) +
                                  layout.padding.z + layout.padding.w;
        return placement;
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

// The smaller ratio lets the whole canvas fit: 1920 x 1080 gives 2.67 and 0.84375, so the canvas
// is 607.5 pixels wide and starts at x 656.25. A screen side of zero counts as one, which keeps
// the scale above zero for code that divides by it.
CanvasFit FitCanvas(ScreenSize screen, glm::vec2 reference) {
    const glm::vec2 size(static_cast<float>(std::max(screen.width, 1)),
                         static_cast<float>(std::max(screen.height, 1)));
    const float scale = std::min(size.x / reference.x, size.y / reference.y);
    const glm::vec2 origin = (size - reference * scale) * 0.5F;
    return {scale, origin, {origin.x, origin.y, reference.x * scale, reference.y * scale}};
}

std::vector<LaidOutObject> LayOutCanvas(SceneObject& canvas, ScreenSize screen) {
    std::vector<LaidOutObject> out;
    LayOutCanvas(canvas, screen, out);
    return out;
}

void LayOutCanvas(SceneObject& canvas, ScreenSize screen, std::vector<LaidOutObject>& out) {
    out.clear();
    if (!canvas.activeInHierarchy()) {
        return;
    }
    const UiRect whole{0, 0, static_cast<float>(std::max(screen.width, 1)),
                       static_cast<float>(std::max(screen.height, 1))};
    Walker walker{FitCanvas(screen), whole, out};
    // The canvas gets the full reference rectangle without regard to its own rect transform.
    // `whole` includes the bars, so objects hanging out into them are still laid out.
    walker.Visit(canvas, Box{{0, 0}, kCanvasReferenceSize}, false, {});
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
        // Going on to the next entry here would click through the object on top.
        return nullptr;
    }
    return nullptr;
}

bool ClickAt(SceneObject& canvas, ScreenSize screen, glm::vec2 point) {
    Button* button = ButtonAt(LayOutCanvas(canvas, screen), point);
    return button != nullptr && button->Click();
}

ClickReach CheckClickReach(SceneObject& object, ScreenSize screen) {
    ClickReach reach;
    SceneObject* canvas = &object;
    while (canvas != nullptr && canvas->GetComponent<Canvas>() == nullptr) {
        canvas = canvas->parent();
    }
    if (canvas == nullptr || !object.activeInHierarchy()) {
        return reach;
    }
    const auto laidOut = LayOutCanvas(*canvas, screen);
    const auto own = std::find_if(laidOut.begin(), laidOut.end(),
                                  [&object](const LaidOutObject& entry) { return entry.object == &object; });
    reach.outcome = ClickReach::Outcome::OutOfView;
    // Either a layout culled it, or it or an ancestor below the canvas has no rect transform.
    if (own == laidOut.end()) {
        return reach;
    }
    const UiRect whole{0, 0, static_cast<float>(std::max(screen.width, 1)),
                       static_cast<float>(std::max(screen.height, 1))};
    // A button from x -50 with width 200 shows from 0 to 150, so the point tested is x 75, not the
    // button's own middle at 50.
    UiRect visible = Intersect(own->rect, whole);
    if (own->clipped) {
        visible = Intersect(visible, own->clip);
    }
    if (visible.width <= 0 || visible.height <= 0) {
        return reach;
    }
    reach.point = {visible.x + visible.width * 0.5F, visible.y + visible.height * 0.5F};
    for (auto it = laidOut.rbegin(); it != laidOut.rend(); ++it) {
        if (!Reaches(*it, reach.point) || !CatchesClicks(*it->object)) {
            continue;
        }
        // An icon inside a button may be the topmost catcher, so meeting `object` on the way up
        // counts as reached.
        for (SceneObject* at = it->object; at != nullptr; at = at->parent()) {
            if (at == &object) {
                reach.outcome = ClickReach::Outcome::Reached;
                return reach;
            }
        }
        reach.outcome = ClickReach::Outcome::Covered;
        reach.cover = it->object;
        return reach;
    }
    // The object itself catches nothing (a bare label): a click there reaches nothing.
    reach.outcome = ClickReach::Outcome::Covered;
    // `cover` stays null, which sets this case apart from a real cover.
    return reach;
}

bool ScrollIntoView(SceneObject& object, ScreenSize screen) {
    SceneObject* canvas = &object;
    while (canvas != nullptr && canvas->GetComponent<Canvas>() == nullptr) {
        canvas = canvas->parent();
    }
    if (canvas == nullptr) {
        return false;
    }
    // Lists nested in lists: the outer one first, each laid out again with the offsets set so far.
    std::vector<SceneObject*> path;
    for (SceneObject* at = &object; at != nullptr && at != canvas; at = at->parent()) {
        path.push_back(at);
    }
    bool scrolled = false;
    // A layout does not visit an inner list outside its outer list's view, so its placement could
    // be old until the outer one has scrolled.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        SceneObject* list = (*it)->parent();
        auto* scroll = list != nullptr ? list->GetComponent<ScrollRect>() : nullptr;
        auto* layout = list != nullptr ? list->GetComponent<LayoutRect>() : nullptr;
        if (scroll == nullptr || layout == nullptr || layout->direction != LayoutRect::Direction::Vertical) {
            continue;
        }
        (void)LayOutCanvas(*canvas, screen);  // the placement and the view's height, as drawn now
        const auto& children = layout->placement.children;
        const auto child = std::find_if(children.begin(), children.end(),
                                        [it](const Placement::Child& c) { return c.object == *it; });
        if (child == children.end()) {
            continue;
        }
        // Puts the child's middle at the view's middle: top padding 10, start 1100, length 100 and
        // a view of 600 give 860. Start 0 gives -240, ahead of the content, hence the Scroll(0)
        // after it. Boxes follow at the next layout.
        scroll->offset = layout->padding.z + child->start + child->length * 0.5F - scroll->viewHeight * 0.5F;
        scroll->Scroll(0);
        scrolled = true;
    }
    return scrolled;
}

bool ScrollAt(SceneObject& canvas, ScreenSize screen, glm::vec2 point, float pixels) {
    const auto laidOut = LayOutCanvas(canvas, screen);
    for (auto it = laidOut.rbegin(); it != laidOut.rend(); ++it) {
        auto* scroll = it->object->GetComponent<ScrollRect>();
        if (scroll != nullptr && Reaches(*it, point)) {
            // Offsets are in canvas units: 30 pixels at scale 1.5 scroll by 20.
            scroll->Scroll(pixels / FitCanvas(screen).scale);
            return true;
        }
    }
    return false;
}

}  // namespace sheetlens
