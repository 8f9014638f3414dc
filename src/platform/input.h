#pragma once

// Pointer, wheel and key input of a window, in the renderer's pixels (x right, y down). A touch and
// the left mouse button give the same pointer events. Main loop only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>

#include "platform/device.h"
#include "platform/renderer.h"

namespace sheetlens {

enum class InputKind : std::uint8_t {
    PointerDown,
    PointerMove,  // while held down
    PointerUp,
    Scroll,   // `scroll` pixels, positive moves the content down
    Back,     // Escape, or a device's back key
    Resized,  // the drawable size changed
    Quit,     // the window was closed
};

struct InputEvent {
    InputKind kind = InputKind::PointerDown;
    glm::vec2 position{0};
    float scroll = 0;
};

class InputSource {
  public:
    virtual ~InputSource() = default;
    // Everything that happened since the last call, in order.
    virtual std::vector<InputEvent> PollEvents() = 0;
};

// A window on the desktop: its input, and the one renderer that draws into it. The window must outlive
// its renderer.
class Window : public InputSource {
  public:
    // Sees every event of the window's toolkit (an SDL_Event for SDL windows) as PollEvents takes it
    // in, for services that read those events themselves, such as gestures.
    using NativeEventObserver = std::function<void(const void* event)>;

    virtual Result<std::unique_ptr<Renderer>> MakeRenderer() = 0;
    // Follows the device's screen settings: a locked orientation gives the window its aspect (portrait
    // taller than wide, landscape wider than tall; none or automatic: as the user sizes it), and the
    // screen saver is held off while `holdScreenSaverOff` is true. Cheap when nothing changed.
    virtual void ApplyScreenSettings(std::optional<ScreenOrientation> locked, bool holdScreenSaverOff) {
        (void)locked;
        (void)holdScreenSaverOff;
    }
    virtual void ObserveNativeEvents(NativeEventObserver observer) { (void)observer; }
};

}  // namespace sheetlens
