#pragma once

// Off-screen drawing on demand: a headless run draws only the frames something reads. The engine still
// makes and submits every frame's list (so a run's frames, its scene loads included, are the same as
// when every frame is drawn); the real renderer is made when a frame is first needed, once, and draws
// the last submitted list when the screen is read (a screenshot, a snapshot) and for every frame that a
// read-back was asked for (a recording); read-backs still on their way arrive in the frames not drawn.
// Main loop only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/renderer.h"

namespace sheetlens {

class OnDemandRenderer final : public Renderer {
  public:
    using Factory = std::function<Result<std::unique_ptr<Renderer>>(ScreenSize size)>;

    // `make` is called at most once, for the first frame needed. When it fails, `onNotice` hears why
    // and a renderer that draws nothing (black frames of `size`) stands in from then on.
    OnDemandRenderer(ScreenSize size, Factory make, std::function<void(std::string_view)> onNotice);
    ~OnDemandRenderer() override;

    void Submit(DrawList list) override;
    bool DrawsFrames() const override { return true; }
    void SwapDrawList(DrawList& list) override;
    // Draws only when the frame is wanted; otherwise the list waits for a read of the screen.
    void RenderFrame() override;
    Result<Image> ReadScreenPixels() override;
    ScreenSize Size() const override;
    void RequestArViewReadback(ScreenSize size, ReadbackHandler onPixels) override;
    void DeliverReadbacks() override;
    ScreenSize PreferredReadbackSize(ScreenSize wanted) const override;
    void ReuseReadbackMemory(std::vector<std::uint8_t> pixels) override;
    RendererStats Stats() const override;
    // Before the real renderer is made, the textures wait and are prepared when it is.
    void PrepareTexture(const std::shared_ptr<const Texture>& texture) override;
    bool HasTexture(const Texture& texture) const override;

    // Whether the real renderer (and its GL context) has been made.
    bool Made() const { return m_made; }
    // Frames handed to RenderFrame, drawn or not.
    std::uint64_t FramesSeen() const { return m_framesSeen; }

  private:
    Renderer& Real() const;
    // Draws the last submitted list unless it has been drawn already.
    void DrawLast();

    ScreenSize m_size;
    // Made on first need, from const calls too (Size, PreferredReadbackSize): a lazily made member.
    mutable Factory m_make;
    mutable std::unique_ptr<Renderer> m_real;
    mutable bool m_made = false;
    std::function<void(std::string_view)> m_onNotice;
    mutable std::vector<std::weak_ptr<const Texture>> m_toPrepare;

    DrawList m_list;
    bool m_listDrawn = true;  // nothing submitted yet: nothing to draw
    bool m_drawNext = false;  // a read-back asks for the next frame
    std::shared_ptr<int> m_readbacksOnTheirWay = std::make_shared<int>(0);
    std::uint64_t m_framesSeen = 0;
};

}  // namespace sheetlens
