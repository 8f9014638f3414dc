#pragma once

// The UI widgets' draws, made from their state (the widgets themselves hold state only, engine/ui.h),
// and the engine's own drawing: every canvas's widgets laid out on the screen.

#include <string>
#include <string_view>
#include <vector>

#include "engine/frame_drawing.h"
#include "engine/ui_layout.h"
#include "platform/renderer.h"

namespace sheetlens {

class SceneObject;

// Appends UI draws over the slots of an earlier frame's list, so that texts keep their memory; the
// slots left over go when the writer does.
class UiDrawWriter {
  public:
    explicit UiDrawWriter(std::vector<UiDraw>& out) : m_out(out) {}
    ~UiDrawWriter() { m_out.resize(m_used); }
    UiDrawWriter(const UiDrawWriter&) = delete;
    UiDrawWriter& operator=(const UiDrawWriter&) = delete;

    // A fresh draw (every field at its default) at the end of the list.
    UiDraw& Add();
    // Takes back the draw Add gave last.
    void Drop() { --m_used; }

  private:
    std::vector<UiDraw>& m_out;
    std::size_t m_used = 0;
};

// Empties `list` for a new frame and keeps its memory; its UI draws stay for a UiDrawWriter to write over.
void ResetDrawList(DrawList& list);

// The widgets of `canvas` as the layout places them on `screen`, in drawing order. `laidOut` is the
// caller's scratch memory for the layout.
void DrawWidgets(SceneObject& canvas, ScreenSize screen, std::vector<LaidOutObject>& laidOut,
                 UiDrawWriter& out);

// Label text without the colour and style mark-up that belongs to the debug log.
std::string StripMarkup(std::string_view text);
// The same into `out` (emptied first).
void StripMarkup(std::string_view text, std::string& out);

// The engine's drawing until another is set: the active canvases' widgets over a black screen.
class WidgetDrawing final : public FrameDrawing {
  public:
    void Draw(Engine& engine, ScreenSize screen, DrawList& list) override;

  private:
    std::vector<SceneObject*> m_canvases;
    std::vector<LaidOutObject> m_laidOut;
};

}  // namespace sheetlens
