#pragma once

// The windowed backend: an SDL2 window with an OpenGL ES 3 context, its mouse, touch and key input,
// and a renderer that copies each frame onto the window. The window must outlive its renderer.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/input.h"
#include "platform/portable/gl/gles_renderer.h"

struct SDL_Window;

namespace sheetlens {

class SdlWindow final : public Window {
  public:
    // Opens a resizable window of `size` pixels (initialising SDL's video), or says why it cannot.
    static Result<std::unique_ptr<SdlWindow>> Open(const std::string& title, ScreenSize size);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // The renderer on the window's context; one per window.
    Result<std::unique_ptr<GlesRenderer>> MakeGlesRenderer(const std::string& fontPath = kDefaultFontPath);
    Result<std::unique_ptr<Renderer>> MakeRenderer() override;
    std::vector<InputEvent> PollEvents() override;
    void ApplyScreenSettings(std::optional<ScreenOrientation> locked, bool holdScreenSaverOff) override;
    void ObserveNativeEvents(NativeEventObserver observer) override { m_observer = std::move(observer); }
    ScreenSize DrawableSize() const;

  private:
    SdlWindow() = default;
    SDL_Window* m_window = nullptr;
    void* m_context = nullptr;
    // What was applied last; nothing yet at first.
    std::optional<std::optional<ScreenOrientation>> m_locked;
    std::optional<bool> m_screenSaverHeldOff;
    NativeEventObserver m_observer;
};

}  // namespace sheetlens
