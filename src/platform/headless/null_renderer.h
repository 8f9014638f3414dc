#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/renderer.h"

namespace sheetlens {

// Draws nothing: the headless backend of tests and of release builds without a display. The screen is
// opaque black at a settable size. AR view read-backs are answered in the RenderFrame after the one they
// were asked for, as a GPU copy in flight would be, at the size asked for.
class NullRenderer final : public Renderer {
  public:
    explicit NullRenderer(ScreenSize size = {720, 1280}) : m_size(size) {}

    void SetSize(ScreenSize size) { m_size = size; }

    // The next read-backs fail with this error; an empty text makes them succeed again.
    void FailReadbacks(std::string error) { m_readbackError = std::move(error); }

    void RenderFrame() override {
        ++m_framesRendered;
        // Answered one frame late; requests made by a handler wait for the frame after.
        Answer(std::exchange(m_inFlight, std::move(m_requested)));
        m_requested.clear();
    }
    // Those asked for before the last frame are copied by now.
    void DeliverReadbacks() override { Answer(std::exchange(m_inFlight, {})); }
    Result<Image> ReadScreenPixels() override {
        if (!m_readbackError.empty()) {
            return Error{m_readbackError};
        }
        return Black(m_size);
    }
    ScreenSize Size() const override { return m_size; }
    void RequestArViewReadback(ScreenSize size, ReadbackHandler onPixels) override {
        m_requested.emplace_back(size, std::move(onPixels));
    }

    std::uint64_t FramesRendered() const { return m_framesRendered; }

  private:
    void Answer(std::vector<std::pair<ScreenSize, ReadbackHandler>> ready) {
        for (auto& [size, handler] : ready) {
            if (!m_readbackError.empty()) {
                handler(Error{m_readbackError});
            } else {
                handler(Black(size.width > 0 ? size : m_size));
            }
        }
    }
    static Image Black(ScreenSize size) {
        Image image{size.width, size.height, PixelFormat::Rgba8, {}};
        image.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
        for (std::size_t alpha = 3; alpha < image.pixels.size(); alpha += 4) {
            image.pixels[alpha] = 0xFF;
        }
        return image;
    }

    ScreenSize m_size;
    std::uint64_t m_framesRendered = 0;
    std::string m_readbackError;
    std::vector<std::pair<ScreenSize, ReadbackHandler>> m_requested;
    std::vector<std::pair<ScreenSize, ReadbackHandler>> m_inFlight;
};

}  // namespace sheetlens
