#pragma once

// UI widgets as components. They hold state only; the renderer draws them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/component.h"
#include "platform/image.h"
#include "platform/texture.h"

namespace sheetlens {

// A rectangle of a texture shown by an image view.
struct Picture {
    std::shared_ptr<Texture> texture;
    glm::vec4 rect = glm::vec4(0);  // x, y, width, height in texture pixels
    glm::vec2 pivot = glm::vec2(0.5F);
    float pixelsPerUnit = 100;

    // The whole texture, pivot in the middle, 100 pixels per unit.
    static std::shared_ptr<Picture> FromTexture(std::shared_ptr<Texture> texture);
};

// A designer asset that says how a surface is drawn.
struct Material {
    std::string name;
    bool transparent = false;
};

// The root of a screen-space UI: its objects are laid out on the screen (engine/ui_layout.h) and drawn
// over the AR scene.
class Canvas final : public ComponentOf<Canvas> {};

class Label final : public ComponentOf<Label> {
  public:
    enum class Alignment : std::uint8_t { Left, Centre };
    std::string text;
    glm::vec4 color = glm::vec4(1);
    float fontSize = 30;  // reference pixels of a line
    Alignment alignment = Alignment::Centre;
};

class Button final : public ComponentOf<Button> {
  public:
    bool interactable = true;

    using Listener = std::function<void()>;
    void AddListener(Listener listener) { m_listeners.push_back(std::move(listener)); }
    void RemoveAllListeners() { m_listeners.clear(); }
    std::size_t listenerCount() const { return m_listeners.size(); }
    // What a click does: every listener in the order added, if the button can be clicked now.
    // Returns whether it could.
    bool Click();

  private:
    std::vector<Listener> m_listeners;
};

class ImageView final : public ComponentOf<ImageView> {
  public:
    std::shared_ptr<Picture> picture;
    std::shared_ptr<Material> material;
    float fillAmount = 1;  // 0 to 1
    glm::vec4 color = glm::vec4(1);
    bool preserveAspect = false;  // the picture fits inside the rectangle instead of filling it
};

class TextureView final : public ComponentOf<TextureView> {
  public:
    std::shared_ptr<Texture> texture;
    std::shared_ptr<Material> material;
    glm::vec4 color = glm::vec4(1);
};

class ProgressBar final : public ComponentOf<ProgressBar> {
  public:
    float minValue = 0;
    float maxValue = 1;
    bool showPercentage = false;  // the value as a whole percentage on the bar
    float value() const { return m_value; }
    void SetValue(float value);

  private:
    float m_value = 0;
};

// Lays out its children in a row or a column; the renderer reads it when placing them.
class LayoutRect final : public ComponentOf<LayoutRect> {
  public:
    enum class Direction : std::uint8_t { Vertical, Horizontal };
    Direction direction = Direction::Vertical;
    float spacing = 0;
    glm::vec4 padding = glm::vec4(0);  // left, right, top, bottom

    // Where the layout (engine/ui_layout.h) last placed the active children, in reference pixels along
    // the direction from the start of the padding. It stands while the object's subtree revision and
    // the settings above stay as they were, so that a frame walks only the children in view. A copy
    // starts empty: a clone's children are other objects.
    struct Placement {
        struct Child {
            SceneObject* object = nullptr;
            float start = 0;
            float length = 0;  // the child's own size along the direction
            float before = 0;  // how far its subtree reaches before its start,
            float after = 0;   // and past its end (a title hanging under a picture)
            float reach = 0;   // the furthest end, subtree included, of this child and every earlier one
            std::uint64_t revision =
                0;  // the child's subtree revision when `before` and `after` were measured
        };
        bool valid = false;
        std::uint64_t revision = 0;
        glm::vec2 boxSize{0};
        glm::vec4 padding{0};
        float spacing = 0;
        Direction direction = Direction::Vertical;
        float contentLength = 0;  // what a ScrollRect beside the layout scrolls through
        float mostBefore = 0;     // the largest `before` of all children
        bool ordered = true;      // every child starts no earlier than the one before it
        std::vector<Child> children;

        Placement() = default;
        Placement(const Placement& /*other*/) {}
        Placement& operator=(const Placement& /*other*/) {
            valid = false;
            children.clear();
            return *this;
        }
        ~Placement() = default;
    };
    Placement placement;
};

// Scrolls the LayoutRect on its object: its children move up by `offset` pixels and are clipped to the
// object's rectangle. The layout sets `contentHeight`; Scroll keeps the offset inside the content.
class ScrollRect final : public ComponentOf<ScrollRect> {
  public:
    float offset = 0;
    float contentHeight = 0;
    float viewHeight = 0;
    void Scroll(float pixels);
};

// A short message on its own object, which it shows for a while and then hides. Show works on a hidden
// object: the message is what brings it up.
class Notice final : public ComponentOf<Notice> {
  public:
    // ---- Designer settings ----
    Label* label = nullptr;
    double seconds = 3;  // how long a message stays

    void Show(std::string text);
    const std::string& text() const { return m_text; }

  protected:
    void Update() override;
    void RemapReferences(const CloneMap& map) override { map.Remap(label); }

  private:
    std::string m_text;
    double m_shownAt = -1;  // frame time of the last Show; -1 before the first
};

// Dots that come and go after the text of the label on its object ("Loading", "Loading.", ...): a sign
// that work goes on where no progress can be told.
class BusyDots final : public ComponentOf<BusyDots> {
  public:
    // ---- Designer settings ----
    std::string text = "Loading";
    double period = 0.35;  // seconds per added dot

  protected:
    // Also on being shown, so that no frame shows the label without its text.
    void OnEnable() override { Refresh(); }
    void Update() override { Refresh(); }

  private:
    void Refresh();
};

// Scene wiring for a state that no component owns a widget for: `target` is shown exactly while
// `condition` holds, and `button` can be clicked exactly while it does not, checked every frame.
// Either target may be left out; `shownWhile` lies outside this object's own line of ancestors, which
// must stay active for the check to run.
class FollowState final : public ComponentOf<FollowState> {
  public:
    // ---- Designer settings ----
    std::function<bool()> condition;
    SceneObject* shownWhile = nullptr;
    Button* disabledWhile = nullptr;

  protected:
    // Also on being shown: a button shown again is right from its first frame.
    void OnEnable() override { Apply(); }
    void Update() override { Apply(); }
    void RemapReferences(const CloneMap& map) override {
        map.Remap(shownWhile);
        map.Remap(disabledWhile);
    }

  private:
    void Apply();
};

// Clicks the button on the active object of that name, as the user would. False when there is none
// or it cannot be clicked.
bool ClickButton(Engine& engine, std::string_view objectName);

}  // namespace sheetlens
