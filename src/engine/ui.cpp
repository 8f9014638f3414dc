/*
 * Holds the widget behaviour that needs more than a field access: wrapping a texture, running
 * click listeners, and clamping progress and scroll values.
 */
#include "engine/ui.h"

#include <algorithm>

#include "engine/engine.h"

namespace sheetlens {

std::shared_ptr<Picture> Picture::FromTexture(std::shared_ptr<Texture> texture) {
    auto picture = std::make_shared<Picture>();
    // The size is read before the next line moves the pointer away.
    picture->rect = glm::vec4(0, 0, texture->width(), texture->height());
    picture->texture = std::move(texture);
    return picture;
}

bool Button::Click() {
    if (!interactable || !isActiveAndEnabled()) {
        return false;
    }
    // A listener may add or remove listeners; the click goes to those present when it began.
    const auto listeners = m_listeners;
    for (const auto& listener : listeners) {
        listener();
    }
    return true;
}

void ProgressBar::SetValue(float value) {
    // Needs minValue <= maxValue; changing the limits later does not clamp the stored value again.
    m_value = std::clamp(value, minValue, maxValue);
}

void ScrollRect::Scroll(float pixels) {
    // Content 1000 high in a view of 600 scrolls from 0 to 400; shorter content stays at 0.
    offset = std::clamp(offset + pixels, 0.0F, std::max(0.0F, contentHeight - viewHeight));
}

bool ClickButton(Engine& engine, std::string_view objectName) {
    SceneObject* object = engine.Find(objectName);
    Button* button = object != nullptr ? object->GetComponent<Button>() : nullptr;
    return button != nullptr && button->Click();
}

}  // namespace sheetlens
