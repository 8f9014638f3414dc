#pragma once

// The OpenGL ES 3 renderer behind both GL backends. It draws every frame into a framebuffer object of
// the screen's size (the camera picture, then the AR meshes, then the UI through Dear ImGui draw
// lists), so reading the screen back works the same on a window and off screen; a window surface
// then copies the frame onto its own framebuffer.
//
// Textures are uploaded when a texture is first drawn and again only when its revision changes; the
// GPU copy goes when the last owner of the texture lets it go. DXT1 textures stay compressed where
// the GPU can sample them; pictures over the GPU's size limit are scaled down to fit.
//
// The passes are in gles_renderer.cpp, the textures' GPU copies in gl_texture_cache.cpp (GlTextureCache),
// the read-backs with their reader thread in gl_read_back.cpp (GlReadBack, GlLayerReader).
//
// AR view read-backs are copied between the AR content and the UI, scaled by the GPU, into pixel buffer
// objects with a fence each; a later frame maps those whose copy has finished, in the order asked. At the
// screen's size they are read straight from the frame, rows turned by the driver where it can; a driver
// that rasterises on the CPU reads them into memory at once (its copies are synchronous anyway, and a
// scaling pass there costs far more than scaling on the CPU, so it prefers read-backs at the screen's size).
// Off screen, such a driver draws frames with read-backs at the screen's size in layers, the AR view (two
// layers in turn) and the UI each in a framebuffer of its own; a reader thread of the renderer's, on a
// second context of the surface's, copies each AR layer once the driver has drawn it, and the main loop
// only hands the pixels over when a later frame starts. The screen's pixels are then the UI laid over the
// AR view.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/portable/gl/gl_glyph_atlas.h"
#include "platform/portable/gl/gl_texture_cache.h"
#include "platform/portable/text/text_layout.h"
#include "platform/renderer.h"

struct ImGuiContext;
struct ImFont;
struct ImDrawList;

namespace sheetlens {

struct GlReadBack;

// A context in the share group of a surface's, for one other thread.
class GlSharedContext {
  public:
    virtual ~GlSharedContext() = default;
    // Makes it current on the calling thread; false when it cannot be.
    virtual bool MakeCurrent() = 0;
    // Leaves the calling thread without a context, so that it can be destroyed.
    virtual void Release() = 0;
};

// The GL context and where a finished frame goes. The renderer calls it on the main loop only.
class GlSurface {
  public:
    virtual ~GlSurface() = default;
    virtual void MakeCurrent() = 0;
    // The drawable size in pixels, or nullopt when the renderer chooses it (off-screen surfaces).
    virtual std::optional<ScreenSize> DrawableSize() const = 0;
    // Shows the frame drawn into framebuffer `framebuffer`; off-screen surfaces do nothing.
    virtual void Present(unsigned framebuffer, ScreenSize size) = 0;
    // A context sharing this one's textures, renderbuffers and fences, or none where the surface has none
    // to offer.
    virtual std::unique_ptr<GlSharedContext> MakeSharedContext() { return nullptr; }
};

class GlesRenderer final : public Renderer {
  public:
    // Makes the surface's context current and builds programs and buffers. Text is laid out in the fonts
    // `fonts` lists, which the platform gives (Dear ImGui's built-in ASCII font when it has none). Fails
    // when the context has no OpenGL ES 3 or the shaders do not compile.
    static Result<std::unique_ptr<GlesRenderer>> Create(std::unique_ptr<GlSurface> surface, ScreenSize size,
                                                        std::unique_ptr<FontSource> fonts);
    ~GlesRenderer() override;
    GlesRenderer(const GlesRenderer&) = delete;
    GlesRenderer& operator=(const GlesRenderer&) = delete;

    void Submit(DrawList list) override { m_list = std::move(list); }
    bool DrawsFrames() const override { return true; }
    void SwapDrawList(DrawList& list) override { std::swap(m_list, list); }
    void RenderFrame() override;
    Result<Image> ReadScreenPixels() override;
    ScreenSize Size() const override;
    void RequestArViewReadback(ScreenSize size, ReadbackHandler onPixels) override;
    void DeliverReadbacks() override;
    ScreenSize PreferredReadbackSize(ScreenSize wanted) const override;
    void ReuseReadbackMemory(std::vector<std::uint8_t> pixels) override;
    RendererStats Stats() const override { return {m_stats.framesDrawn, m_textures.Uploads()}; }
    void PrepareTexture(const std::shared_ptr<const Texture>& texture) override;
    bool HasTexture(const Texture& texture) const override;

    // Off-screen surfaces take their size from here; a window's own size wins over it.
    void SetSize(ScreenSize size) { m_requestedSize = size; }
    // Lowers the texture size limit below the GPU's (to see the scaling without a huge picture).
    void SetMaxTextureSize(int pixels);
    int MaxTextureSize() const { return m_textures.MaxTextureSize(); }
    bool SamplesDxt1() const { return m_textures.SamplesDxt1(); }
    // The driver rasterises on the CPU (Mesa's llvmpipe or softpipe, SwiftShader).
    bool RasterisesOnCpu() const { return m_cpuRasteriser; }
    // Waits until the GPU has finished every frame drawn so far (for measuring).
    void Finish();
    // Main-loop time spent on AR view read-backs since the renderer was made (for measuring): starting
    // the copies, of which a CPU rasteriser spends `drawingMs` finishing the frame so far before it can
    // copy (its drawing, which a GPU would do on its own), and handing their pixels over, handlers
    // included. Where a reader thread copies the AR view, `startingMs` includes the main loop's waits for
    // it to be done with a layer (`readerWaits` of them, rare at a steady frame rate), `readingMs` is
    // the reader's own time copying and `layersAdded` the layers made because it was behind.
    struct ReadbackTimes {
        double startingMs = 0;
        double drawingMs = 0;
        double deliveringMs = 0;
        double readingMs = 0;
        std::uint64_t readerWaits = 0;
        std::uint64_t layersAdded = 0;
        // Of `startingMs`, setting the copies' fences and flushing them to the driver: on a busy machine
        // mostly the main loop's wait for a core after the CPU rasteriser's threads it woke took its own.
        double flushingMs = 0;
    };
    ReadbackTimes ReadbackTime() const;
    // The last frame drew the AR view and the UI into framebuffers of their own (for tests).
    bool LastFrameSplit() const;
    const std::string& Description() const { return m_description; }
    // The name of the thread that copies AR layers (for measuring).
    static constexpr const char* kReaderThreadName = "layer-reader";
    // The built-in font's fallback for characters it has no glyph for (a box).
    static constexpr unsigned kMissingGlyph = 0x25A1;
    // Texts laid out since the renderer was made (for tests: an unchanged text is laid out once).
    std::uint64_t TextLayouts() const { return m_textLayouts; }

  private:
    explicit GlesRenderer(std::unique_ptr<GlSurface> surface);
    Status Init(ScreenSize size, std::unique_ptr<FontSource> fonts);
    void EnsureFramebuffer(ScreenSize size);
    unsigned TextureFor(const std::shared_ptr<const Texture>& texture) {
        return m_textures.TextureFor(texture);
    }
    void DrawBackground();
    void DrawMeshes();
    void DrawUi(ScreenSize size);
    // The layout of a text draw, from the cache while its text and box stay the same.
    const LaidOutText& LayOut(const UiDraw& draw);
    void DrawText(const UiDraw& draw, ImDrawList& list);
    bool SplitsFrame() const;
    // False when the layers' reader cannot be had, and frames are drawn in one framebuffer.
    bool EnsureSplitFramebuffers();
    // Frames without read-backs for about a second let the layers' memory go.
    void ReleaseSplitFramebuffers();
    // Takes the reader's finished copies; waits first for those of the frames before the last ones, which
    // any layer a frame may draw into could still hold (`wait`: a frame about to draw).
    enum class ReaderWait : std::uint8_t { No, Yes };
    void CollectReaderCopies(ReaderWait wait = ReaderWait::Yes);
    // The layer a split frame draws its AR view into: the next in turn once the reader is done with it,
    // else a new one while there may be more, else the next after waiting for the reader.
    int NextArLayer();
    // A new AR layer at `at` in the turn, of the split frames' size.
    void AddArLayer(std::size_t at);
    void StartReadbacks(bool split);
    void DeliverFinishedReadbacks();

    std::unique_ptr<GlSurface> m_surface;
    ScreenSize m_requestedSize;
    ScreenSize m_framebufferSize;
    unsigned m_framebuffer = 0;
    unsigned m_colour = 0;
    unsigned m_depth = 0;
    unsigned m_program = 0;
    unsigned m_vertexArray = 0;
    unsigned m_vertexBuffer = 0;
    unsigned m_indexBuffer = 0;
    unsigned m_fontTexture = 0;
    bool m_cpuRasteriser = false;
    bool m_drawn = false;
    std::string m_description;
    ImGuiContext* m_imgui = nullptr;
    ImFont* m_font = nullptr;
    DrawList m_list;
    RendererStats m_stats;
    GlTextureCache m_textures;
    std::unique_ptr<TextLayout> m_text;
    GlGlyphAtlas m_glyphs;
    struct CachedText {
        std::string text;
        TextBox box;
        LaidOutText laidOut;
        std::uint64_t lastFrame = 0;
    };
    std::unordered_map<std::uint64_t, CachedText> m_texts;
    std::uint64_t m_textLayouts = 0;
    std::unique_ptr<GlReadBack> m_readbacks;
};

// DejaVu Sans from the Debian package fonts-dejavu-core.
inline constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace sheetlens
