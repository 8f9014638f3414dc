#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/renderer.h"

namespace sheetlens {

// Draws nothing: the headless backend of tests and of release builds without a display. The screen is
// opaque black at a settable size.
class NullRenderer final : public Renderer {
  public:
    explicit NullRenderer(ScreenSize size = {720, 1280}) : m_size(size) {}

    void SetSize(ScreenSize size) { m_size = size; }

    void RenderFrame() override { ++m_framesRendered; }
    Result<Image> ReadScreenPixels() override {
        Image image{m_size.width, m_size.height, PixelFormat::Rgba8, {}};
        image.pixels.resize(static_cast<std::size_t>(m_size.width) * static_cast<std::size_t>(m_size.height) *
                            4);
        for (std::size_t alpha = 3; alpha < image.pixels.size(); alpha += 4) {
            image.pixels[alpha] = 0xFF;
        }
        return image;
    }
    ScreenSize Size() const override { return m_size; }

    std::uint64_t FramesRendered() const { return m_framesRendered; }

  private:
    ScreenSize m_size;
    std::uint64_t m_framesRendered = 0;
};

}  // namespace sheetlens
