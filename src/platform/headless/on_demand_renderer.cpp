/*
 * Puts off making and using the real renderer until a frame's pixels are wanted. Submitted lists
 * replace one another in m_list, and m_listDrawn tells whether the latest has been drawn. A screen
 * read draws it at once, while a read-back request sets m_drawNext for the following RenderFrame.
 * Real makes the renderer on first need and then hands it the textures that were waiting.
 */
#include "platform/headless/on_demand_renderer.h"

#include <cstddef>
#include <utility>

#include "platform/headless/null_renderer.h"

namespace sheetlens {

namespace {

// Waiting textures whose scene is gone are dropped when this many wait.
constexpr std::size_t kPreparedBeforePruning = 1024;

}  // namespace

OnDemandRenderer::OnDemandRenderer(ScreenSize size, Factory make,
                                   std::function<void(std::string_view)> onNotice)
    : m_size(size), m_make(std::move(make)), m_onNotice(std::move(onNotice)) {}

OnDemandRenderer::~OnDemandRenderer() = default;

Renderer& OnDemandRenderer::Real() const {
    if (!m_made) {
        // Set before the factory runs, so a failed attempt counts too and the factory is not tried
        // again.
        m_made = true;
        Result<std::unique_ptr<Renderer>> made =
            m_make ? m_make(m_size) : Result<std::unique_ptr<Renderer>>(Error{"no renderer to make"});
        // Frees whatever the factory had captured, as it is not called a second time.
        m_make = nullptr;
        if (made) {
            m_real = std::move(made).value();
        } else {
            if (m_onNotice) {
                m_onNotice("No GL context for drawing (" + made.error() + "): frames are not drawn");
            }
            m_real = std::make_unique<NullRenderer>(m_size);
        }
        // The waiting list holds weak pointers, so textures released in the meantime are skipped
        // and not kept alive by waiting.
        for (const auto& waiting : std::exchange(m_toPrepare, {})) {
            if (auto texture = waiting.lock()) {
                m_real->PrepareTexture(texture);
            }
        }
    }
    return *m_real;
}

void OnDemandRenderer::Submit(DrawList list) {
    m_list = std::move(list);
    m_listDrawn = false;
}

void OnDemandRenderer::SwapDrawList(DrawList& list) {
    std::swap(m_list, list);
    m_listDrawn = false;
}

void OnDemandRenderer::DrawLast() {
    if (m_listDrawn) {
        return;
    }
    Renderer& real = Real();
    real.SwapDrawList(m_list);
    real.RenderFrame();
    // The swap gave the submitted list away, so what m_list holds now must not be drawn as a new
    // frame; Submit or SwapDrawList clears the flag again.
    m_listDrawn = true;
}

void OnDemandRenderer::RenderFrame() {
    ++m_framesSeen;
    if (std::exchange(m_drawNext, false)) {
        // m_real is set here: the count rises only in RequestArViewReadback, which also calls
        // Real.
        DrawLast();
    } else if (*m_readbacksOnTheirWay > 0) {
        m_real->DeliverReadbacks();  // copies of earlier frames arrive without this one drawn
    }
}

Result<Image> OnDemandRenderer::ReadScreenPixels() {
    DrawLast();
    return Real().ReadScreenPixels();
}

ScreenSize OnDemandRenderer::Size() const {
    // Answers with the requested size until a renderer exists, so asking for the size does not
    // make one.
    return m_real != nullptr ? m_real->Size() : m_size;
}

void OnDemandRenderer::RequestArViewReadback(ScreenSize size, ReadbackHandler onPixels) {
    m_drawNext = true;
    ++*m_readbacksOnTheirWay;
    // The handler captures the shared count and not this object, so it may still run after the
    // object is gone. The count drops before onPixels runs: a handler that asks for another
    // read-back takes it from 1 to 0 and back to 1.
    Real().RequestArViewReadback(
        size, [count = m_readbacksOnTheirWay, onPixels = std::move(onPixels)](Result<Image> pixels) {
            --*count;
            onPixels(std::move(pixels));
        });
}

ScreenSize OnDemandRenderer::PreferredReadbackSize(ScreenSize wanted) const {
    return Real().PreferredReadbackSize(wanted);
}

void OnDemandRenderer::DeliverReadbacks() {
    if (m_real != nullptr) {
        m_real->DeliverReadbacks();
    }
}

void OnDemandRenderer::ReuseReadbackMemory(std::vector<std::uint8_t> pixels) {
    if (m_real != nullptr) {
        m_real->ReuseReadbackMemory(std::move(pixels));
    }
}

RendererStats OnDemandRenderer::Stats() const {
    return m_real != nullptr ? m_real->Stats() : RendererStats{};
}

void OnDemandRenderer::PrepareTexture(const std::shared_ptr<const Texture>& texture) {
    if (m_real != nullptr) {
        m_real->PrepareTexture(texture);
    } else if (texture != nullptr) {
        // A threshold for cleaning up, not a cap: with 1024 waiting and 24 expired, 1000 stay and
        // this one makes 1001. Live textures are not dropped.
        if (m_toPrepare.size() >= kPreparedBeforePruning) {
            std::erase_if(m_toPrepare, [](const auto& waiting) { return waiting.expired(); });
        }
        m_toPrepare.emplace_back(texture);
    }
}

bool OnDemandRenderer::HasTexture(const Texture& texture) const {
    return m_real != nullptr && m_real->HasTexture(texture);
}

}  // namespace sheetlens
