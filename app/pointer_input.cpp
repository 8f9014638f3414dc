#include "pointer_input.h"

#include "engine/ui.h"
#include "engine/ui_layout.h"

namespace sheetlens {

namespace {

constexpr float kClickSlop = 12;  // pixels a press may move and still be a click

}  // namespace

bool PressBack(Engine& engine, ScreenSize screen) {
    // The back buttons of the screens, nearest to the list last; only one a tap would reach is pressed,
    // never one that is hidden or covered.
    for (const char* name : {"ARBackButton", "BackButton", "DecorBackButton"}) {
        SceneObject* object = engine.Find(name);
        auto* button = object != nullptr ? object->GetComponent<Button>() : nullptr;
        if (button != nullptr && CheckClickReach(*object, screen).outcome == ClickReach::Outcome::Reached) {
            return button->Click();
        }
    }
    return false;
}

bool PointerInput::Handle(Engine& engine, const InputEvent& event, ScreenSize screen) {
    SceneObject* canvas = engine.Find("Canvas");
    switch (event.kind) {
        case InputKind::Quit:
            return false;
        case InputKind::PointerDown:
            m_down = m_last = event.position;
            m_pressed = true;
            m_dragged = false;
            break;
        case InputKind::PointerMove:
            if (m_pressed) {
                if (glm::length(event.position - m_down) > kClickSlop) {
                    m_dragged = true;
                }
                if (m_dragged && canvas != nullptr) {
                    // The content follows the finger.
                    ScrollAt(*canvas, screen, m_down, m_last.y - event.position.y);
                }
                m_last = event.position;
            }
            break;
        case InputKind::PointerUp:
            if (m_pressed && !m_dragged && canvas != nullptr) {
                ClickAt(*canvas, screen, m_down);
            }
            m_pressed = false;
            break;
        case InputKind::Scroll:
            if (canvas != nullptr) {
                ScrollAt(*canvas, screen, event.position, -event.scroll);
            }
            break;
        case InputKind::Back:
            PressBack(engine, screen);
            break;
        case InputKind::Resized:
            break;  // the layout and the projection follow the renderer's size every frame
    }
    return true;
}

}  // namespace sheetlens
