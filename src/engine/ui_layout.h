#pragma once

// Where UI objects land on the screen, and which button a click at a point reaches.
//
// A canvas is laid out at its reference size (720 x 1280, portrait) and scaled uniformly to fit the
// screen, centred; other aspects get bars at the sides or at the top and bottom. Rect transforms follow
// the usual anchored convention: anchors and pivot are fractions of the parent's rectangle measured
// from its bottom-left corner, the anchored position moves the pivot from the anchors' reference point
// (y up), and the size is the anchors' span plus `sizeDelta`. A LayoutRect places its active children
// one after the other (top to bottom, or left to right) in its padding, each keeping its own height
// (or width) and taking the full other side; a ScrollRect beside it shifts them and clips them.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

#include "platform/renderer.h"

namespace sheetlens {

class Button;
class Engine;
class SceneObject;

inline constexpr glm::vec2 kCanvasReferenceSize{720.0F, 1280.0F};

struct CanvasFit {
    float scale = 1;
    glm::vec2 origin{0};  // screen position of the canvas's top-left corner
    UiRect screenRect;
};
CanvasFit FitCanvas(ScreenSize screen, glm::vec2 reference = kCanvasReferenceSize);

struct LaidOutObject {
    SceneObject* object = nullptr;
    UiRect rect;  // screen pixels
    bool clipped = false;
    UiRect clip;
};

// Every object active in the hierarchy under `canvas` (the canvas included) that can show, parents
// before their children and siblings in order: the order they are drawn in, so later ones lie on top.
// The children of a LayoutRect whose boxes, with everything their subtrees hang out of them, lie wholly
// outside the clip of a ScrollRect or off the screen are left out, and the layout finds the rest without
// visiting them: a long list costs what its items in view cost. Objects left out are still found and
// clicked by name.
//
// A LayoutRect keeps where it placed its children while its object's subtree revision stays the same
// (SceneObject::subtreeRevision: objects added, removed, moved, shown or hidden below it); code that
// resizes or moves objects below a laid-out LayoutRect calls MarkChanged on them.
std::vector<LaidOutObject> LayOutCanvas(SceneObject& canvas, ScreenSize screen);
// The same into `out` (emptied first): a frame that lays out what the last did keeps its memory.
void LayOutCanvas(SceneObject& canvas, ScreenSize screen, std::vector<LaidOutObject>& out);

// The button a click at `point` reaches: the topmost object under it that catches clicks (an image,
// a texture view or a button) decides, and the click goes to the button on it or on its nearest
// ancestor. Null when that object has none; a covered button gets nothing.
Button* ButtonAt(const std::vector<LaidOutObject>& laidOut, glm::vec2 point);

// Clicks what a click at `point` reaches; false when nothing was clicked.
bool ClickAt(SceneObject& canvas, ScreenSize screen, glm::vec2 point);

// Whether a click at the centre of what shows of `object` would reach it: the topmost object there that
// catches clicks is `object` or lies below it. Scripts and the back key press buttons only where the user
// could, so that a covered button is a fault a test sees.
struct ClickReach {
    enum class Outcome : std::uint8_t {
        Reached,
        NotOnCanvas,  // under no active canvas: there is no layout to hit-test against
        OutOfView,    // not laid out, off the screen or scrolled out of its view
        Covered,      // something else catches the click first
    };
    Outcome outcome = Outcome::NotOnCanvas;
    glm::vec2 point{0};            // screen pixels: the centre of the object's visible part
    SceneObject* cover = nullptr;  // Covered: what a click at `point` reaches instead
};
ClickReach CheckClickReach(SceneObject& object, ScreenSize screen);

// Scrolls each list that `object` lies in (a ScrollRect beside a vertical LayoutRect, above it) so that
// the part of the list holding it is centred in the view as far as the list allows: what a user does
// before tapping an item out of view. False when no list holds it.
bool ScrollIntoView(SceneObject& object, ScreenSize screen);

// Scrolls the ScrollRect under `point` (the topmost one); false when there is none.
bool ScrollAt(SceneObject& canvas, ScreenSize screen, glm::vec2 point, float pixels);

}  // namespace sheetlens
