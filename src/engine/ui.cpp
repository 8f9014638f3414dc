/*
 * Runs the widgets: clicks go out to listeners, numbers are held within limits, and texts and
 * visibility follow the frame time or a condition. Results stay in fields and active flags.
 * ClickButton goes through Button::Click, so the same checks apply to it.
 */
#include "engine/ui.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace sheetlens {

std::shared_ptr<Picture> Picture::FromTexture(std::shared_ptr<Texture> texture) {
    auto picture = std::make_shared<Picture>();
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
    m_value = std::clamp(value, minValue, maxValue);
}

void ScrollRect::Scroll(float pixels) {
    // Content of 1000 in a view of 400 allows offsets 0 to 600; content shorter than the view
    // allows only 0.
    offset = std::clamp(offset + pixels, 0.0F, std::max(0.0F, contentHeight - viewHeight));
}

void Notice::Show(std::string text) {
    m_text = std::move(text);
    m_shownAt = time().time;
    if (label != nullptr) {
        label->text = m_text;
    }
    gameObject().SetActive(true);
}

void Notice::Update() {
    // A notice that is active before any Show hides itself at its first update.
    if (m_shownAt < 0 || time().time - m_shownAt >= seconds) {
        gameObject().SetActive(false);
    }
}

void BusyDots::Refresh() {
    auto* label = GetComponent<Label>();
    if (label == nullptr || period <= 0) {
        return;
    }
    // With a period of 0.35, time 0.8 gives 2.29, so two dots; the remainder by 4 keeps the count
    // at 0 to 3.
    const auto dots = static_cast<std::size_t>(std::fmod(time().time / period, 4.0));
    label->text = text + std::string(dots, '.');
}

void FollowState::Apply() {
    // An unset condition counts as not holding.
    const bool holds = condition && condition();
    if (shownWhile != nullptr && shownWhile->activeSelf() != holds) {
        shownWhile->SetActive(holds);
    }
    if (disabledWhile != nullptr) {
        disabledWhile->interactable = !holds;
    }
}

bool ClickButton(Engine& engine, std::string_view objectName) {
    SceneObject* object = engine.Find(objectName);
    Button* button = object != nullptr ? object->GetComponent<Button>() : nullptr;
    return button != nullptr && button->Click();
}

}  // namespace sheetlens
