/*
 * Turns a submitted draw list into one finished frame with a single shader program, one vertex
 * array and one vertex and index buffer pair, refilled before each draw. Create builds the GL
 * objects through Init; after that, RenderFrame picks the framebuffers, runs the background, mesh
 * and UI passes in that order and presents. The passes share GL state: RenderFrame binds the
 * program and buffers, and each pass puts back the depth, blend, cull and scissor switches that
 * the next one or the next clear relies on. The UI pass feeds the list to a private Dear ImGui
 * context and draws the resulting vertices itself, with texts coming from a layout cache and a
 * glyph atlas. The GL calls need the surface's context current, which the entry points see to
 * first.
 */
#include "platform/portable/gl/gles_renderer.h"

// The renderer's setup and its draw passes; textures are in gl_texture_cache.cpp, read-backs in
// gl_read_back.cpp.
//
//   Shaders and vertex layout      kVertexShader, kFragmentShader, Compile, SetMeshAttributes
//   Setup                          Create, Init (program, buffers, font atlas), ~GlesRenderer
//   Framebuffer                    EnsureFramebuffer
//   Passes                         DrawBackground, DrawMeshes, DrawUi (Dear ImGui draw lists)
//   The frame                      RenderFrame: read-backs handed over, passes, read-backs started,
//                                  unused textures let go, present

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <glm/gtc/type_ptr.hpp>

#include "platform/portable/gl/gl_api.h"
#include "platform/portable/gl/gl_read_back.h"
#include "platform/text.h"

namespace sheetlens {

namespace {

// The size at which a font file is rasterised into Dear ImGui's atlas. Texts of other sizes scale
// these glyphs through the texture's linear filter.
constexpr float kFontAtlasPixels = 40;
// Laid-out texts no frame has drawn for this long go.
constexpr std::uint64_t kFramesToKeepTexts = 120;
// One program for everything: meshes (lit or not, any blend), the camera picture and ImGui's vertices.
constexpr const char* kVertexShader = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColor;
uniform mat4 uMvp;
uniform mat3 uNormalMatrix;
out vec2 vUv;
out vec3 vNormal;
out vec4 vColor;
void main() {
    vUv = aUv;
    vNormal = uNormalMatrix * aNormal;
    vColor = aColor;
    gl_Position = uMvp * vec4(aPosition, 1.0);
}
)";

// uBlend chooses where alpha comes from: 0 forces it to 1, 2 reads a texture with colour in its
// left half and alpha in the red channel of its right half, and other values use the texture's own
// alpha. With uBlend 2, vUv.x = 0.5 takes colour at 0.25 and alpha at 0.75.
constexpr const char* kFragmentShader = R"(#version 300 es
precision mediump float;
in vec2 vUv;
in vec3 vNormal;
in vec4 vColor;
uniform sampler2D uTexture;
uniform vec4 uColor;
uniform int uBlend;
uniform bool uLit;
out vec4 fragColor;
void main() {
    vec4 colour;
    if (uBlend == 2) {
        vec2 left = vec2(vUv.x * 0.5, vUv.y);
        colour = vec4(texture(uTexture, left).rgb, texture(uTexture, left + vec2(0.5, 0.0)).r);
    } else {
        colour = texture(uTexture, vUv);
    }
    colour *= vColor * uColor;
    if (uBlend == 0) {
        colour.a = 1.0;
    }
    if (uLit) {
        // Light from the viewer's side, half ambient, so faces turned away stay readable.
        float diffuse = abs(normalize(vNormal).z);
        colour.rgb *= 0.5 + 0.5 * diffuse;
    }
    fragColor = colour;
}
)";

// Returns the shader's name, or 0 with the driver's message in `log`. A failed shader is deleted
// here, so the caller has nothing to clean up for it.
GLuint Compile(GLenum kind, const char* source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        std::array<char, 1024> text{};
        glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
        log = text.data();
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// -1 is GL's location for a uniform that does not exist, and the glUniform calls ignore it
// silently.
struct Uniforms {
    GLint mvp = -1;
    GLint normalMatrix = -1;
    GLint texture = -1;
    GLint color = -1;
    GLint blend = -1;
    GLint lit = -1;
};

// The values fill Uniforms by position and share one type, so a changed field order there would
// compile and send values to the wrong uniforms.
Uniforms UniformsOf(GLuint program) {
    return {glGetUniformLocation(program, "uMvp"),     glGetUniformLocation(program, "uNormalMatrix"),
            glGetUniformLocation(program, "uTexture"), glGetUniformLocation(program, "uColor"),
            glGetUniformLocation(program, "uBlend"),   glGetUniformLocation(program, "uLit")};
}

// Points attributes 0 to 3 at DrawVertex data in the buffer bound to GL_ARRAY_BUFFER, so the
// vertex buffer and array must be bound already. It runs before each mesh or background draw
// because DrawUi points the same attributes at ImDrawVert and switches the normals off.
void SetMeshAttributes() {
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glEnableVertexAttribArray(3);
    const auto stride = static_cast<GLsizei>(sizeof(DrawVertex));
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(DrawVertex, position)));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(DrawVertex, normal)));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(DrawVertex, uv)));
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(DrawVertex, color)));
}

ImU32 PackColour(const glm::vec4& c) {
    const auto channel = [](float v) {
        return static_cast<unsigned>(std::clamp(v, 0.0F, 1.0F) * 255.0F + 0.5F);
    };
    return IM_COL32(channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

// Carries a GL texture name in Dear ImGui's pointer-sized handle. It is not an address; DrawUi
// casts it back before binding.
ImTextureID AsImTexture(GLuint name) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
}

}  // namespace
// The read-back state is made here, before any GL call, because Init writes driver limits into it
// and the destructor walks its lists even after a failed Init.
GlesRenderer::GlesRenderer(std::unique_ptr<GlSurface> surface)
    : m_surface(std::move(surface)), m_readbacks(std::make_unique<GlReadBack>()) {}

// The renderer is owned before Init runs, so when Init fails the destructor deletes whatever had
// been made by then.
Result<std::unique_ptr<GlesRenderer>> GlesRenderer::Create(std::unique_ptr<GlSurface> surface,
                                                           ScreenSize size,
                                                           std::unique_ptr<FontSource> fonts) {
    std::unique_ptr<GlesRenderer> renderer(new GlesRenderer(std::move(surface)));
    if (Status status = renderer->Init(size, std::move(fonts)); !status) {
        return Error{status.error()};
    }
    return renderer;
}

Status GlesRenderer::Init(ScreenSize size, std::unique_ptr<FontSource> fonts) {
    m_surface->MakeCurrent();
    // 30 stands for version 3.0. The `#version 300 es` shaders and the vertex array object need
    // it.
    if (GlVersion() < 30) {
        return Error{"the GL context offers no OpenGL ES 3"};
    }
    // glGetString may return null, which must not reach std::string; a question mark takes its
    // place in the description.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    m_description =
        std::string(renderer != nullptr ? renderer : "?") + ", " + (version != nullptr ? version : "?");
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &m_readbacks->maxSize);
    if (renderer != nullptr) {
        // Drivers put further details around their name, hence a substring search and no
        // comparison. Without a renderer string the flag stays false.
        const std::string_view name(renderer);
        m_cpuRasteriser = name.find("llvmpipe") != std::string_view::npos ||
                          name.find("softpipe") != std::string_view::npos ||
                          name.find("SwiftShader") != std::string_view::npos;
    }
    // GL's first row is the bottom one. With either extension the driver can turn the rows while
    // packing; the ANGLE one is preferred where both exist, and with neither `reverseRows` keeps
    // its initial value.
    if (HasGlExtension("GL_ANGLE_pack_reverse_row_order")) {
        m_readbacks->reverseRows = kPackReverseRowOrder;
    } else if (HasGlExtension("GL_MESA_pack_invert")) {
        m_readbacks->reverseRows = kPackInvert;
    }

    std::string log;
    GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader, log);
    // Skipped once the vertex shader has failed, so `log` still holds that shader's message.
    GLuint fragment = vertex != 0 ? Compile(GL_FRAGMENT_SHADER, kFragmentShader, log) : 0;
    if (vertex == 0 || fragment == 0) {
        return Error{"a shader did not compile: " + log};
    }
    m_program = glCreateProgram();
    glAttachShader(m_program, vertex);
    glAttachShader(m_program, fragment);
    glLinkProgram(m_program);
    // Attached shaders are only marked for deletion here; GL frees them together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    if (linked == 0) {
        return Error{"the shader program did not link"};
    }
    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_vertexBuffer);
    glGenBuffers(1, &m_indexBuffer);

    m_textures.Init();

    // Dear ImGui's own font, should the layout have none, is the first Latin one the platform lists.
    std::string fontPath;
    // The path has to be read before `fonts` is moved into the text layout, after which the
    // pointer is null.
    if (fonts != nullptr) {
        if (std::vector<FontFile> latin = fonts->FontsForScript("Latn"); !latin.empty()) {
            fontPath = latin.front().path;
        }
    }
    m_text = std::make_unique<TextLayout>(std::move(fonts));
    const bool laysOutText = m_text->HasFonts();

    // Dear ImGui draws the UI's shapes; its own font draws text only when the text layout has no font:
    // then Latin, Greek and Cyrillic with the box that stands in for any other character.
    IMGUI_CHECKVERSION();
    // Whatever context was current is put back at the end of Init, as in DrawUi, so other users of
    // Dear ImGui in the process keep theirs. CreateContext leaves an already current context in
    // place, hence the explicit switch.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    m_imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep Dear ImGui from writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Pairs of first and last character, both included, ended by 0; the pair 0x25A1, 0x25A1 is the
    // box alone. Static because Dear ImGui keeps the pointer and reads the ranges only when the
    // atlas is built.
    static const ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000,
                                      0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x25A1, 0x25A1, 0};
    // Dear ImGui asserts on a font file it cannot load, so the file is opened here first. If that
    // fails, m_font stays null and the built-in font takes over.
    if (!laysOutText && std::ifstream(fontPath).good()) {
        ImFontConfig config;
        config.OversampleH = 2;
        m_font = io.Fonts->AddFontFromFileTTF(fontPath.c_str(), kFontAtlasPixels, &config, kRanges);
    }
    // Runs also when the text layout has fonts: NewFrame needs a font, and filled shapes sample
    // the white pixel kept in the font atlas.
    if (m_font == nullptr) {
        m_font = io.Fonts->AddFontDefault();
    }
    unsigned char* atlas = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    // Builds the atlas, which keeps ownership of the pixels; glTexImage2D copies them. The RGBA
    // form is white with coverage in alpha, so the shared shader can tint it with the vertex
    // colour.
    io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);
    glGenTextures(1, &m_fontTexture);
    glBindTexture(GL_TEXTURE_2D, m_fontTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlasWidth, atlasHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas);
    // The texture has a single level, and GL's default minifying filter expects mipmaps; without
    // this line it would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    io.Fonts->SetTexID(AsImTexture(m_fontTexture));
    // Possible only now that the atlas is built, since the lookup reads the finished glyph table.
    // A font without the box keeps its own fallback.
    if (const ImFontGlyph* box = m_font->FindGlyphNoFallback(static_cast<ImWchar>(kMissingGlyph))) {
        m_font->FallbackChar = static_cast<ImWchar>(kMissingGlyph);
        m_font->FallbackGlyph = box;
        m_font->FallbackAdvanceX = box->AdvanceX;
    }
    ImGui::SetCurrentContext(previous);

    // Set before Size() is asked, which falls back to it when the surface names no size of its
    // own.
    m_requestedSize = size;
    EnsureFramebuffer(Size());
    return {};
}

// The surface is a member and is destroyed after this body, so the context outlives the deletions
// below. GL ignores names that are 0, which lets a renderer whose Init stopped early go through
// the same calls.
GlesRenderer::~GlesRenderer() {
    if (m_surface) {
        m_surface->MakeCurrent();
        // The reader goes first: it may still be copying a layer.
        ReleaseSplitFramebuffers();
        m_textures.Release();
        m_glyphs.Release();
        glDeleteTextures(1, &m_fontTexture);
        glDeleteBuffers(1, &m_vertexBuffer);
        glDeleteBuffers(1, &m_indexBuffer);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteProgram(m_program);
        glDeleteRenderbuffers(1, &m_colour);
        glDeleteRenderbuffers(1, &m_depth);
        glDeleteFramebuffers(1, &m_framebuffer);
        // Pending read-backs are dropped uncalled.
        for (GlReadBack::Copy& copy : m_readbacks->inFlight) {
            // A copy without a buffer object has neither a buffer nor a fence to delete.
            if (copy.buffer != 0) {
                glDeleteSync(copy.fence);
                glDeleteBuffers(1, &copy.buffer);
            }
        }
        for (unsigned buffer : m_readbacks->freeBuffers) {
            glDeleteBuffers(1, &buffer);
        }
        glDeleteRenderbuffers(1, &m_readbacks->colour);
        glDeleteFramebuffers(1, &m_readbacks->framebuffer);
    }
    if (m_imgui != nullptr) {
        ImGui::DestroyContext(m_imgui);
    }
}

// Asked anew for each frame, so a resized window takes effect at the next RenderFrame.
ScreenSize GlesRenderer::Size() const {
    const std::optional<ScreenSize> drawable = m_surface->DrawableSize();
    return drawable ? *drawable : m_requestedSize;
}

void GlesRenderer::Finish() {
    m_surface->MakeCurrent();
    glFinish();
}
void GlesRenderer::SetMaxTextureSize(int pixels) {
    m_textures.SetMaxTextureSize(pixels);
}

// Uploads ahead of the first draw, so that frame does not pay for it. The returned name can be
// dropped because the cache keeps the texture.
void GlesRenderer::PrepareTexture(const std::shared_ptr<const Texture>& texture) {
    if (texture == nullptr || texture->image.empty()) {
        return;
    }
    m_surface->MakeCurrent();
    TextureFor(texture);
}

bool GlesRenderer::HasTexture(const Texture& texture) const {
    return m_textures.Has(texture);
}
// Creates the framebuffer once and reallocates its storage when the size changes, which discards
// the old pixels. Sizes are clamped before the comparison: a 0 x 0 window becomes 1 x 1 and still
// matches on the next frame. After a reallocation the framebuffer is left bound.
void GlesRenderer::EnsureFramebuffer(ScreenSize size) {
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    if (m_framebuffer != 0 && size == m_framebufferSize) {
        return;
    }
    if (m_framebuffer == 0) {
        glGenFramebuffers(1, &m_framebuffer);
        glGenRenderbuffers(1, &m_colour);
        glGenRenderbuffers(1, &m_depth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, m_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width, size.height);
    glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size.width, size.height);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    m_framebufferSize = size;
}
void GlesRenderer::DrawBackground() {
    if (m_list.background == nullptr || m_list.background->image.empty()) {
        return;
    }
    // x and y belong to the screen's top left corner, z and w to its bottom right; the quad's
    // corners mix them.
    const glm::vec4& uv = m_list.backgroundUv;
    const std::array<DrawVertex, 4> quad{
        DrawVertex{{-1, 1, 0}, {0, 0, 1}, {uv.x, uv.y}}, DrawVertex{{1, 1, 0}, {0, 0, 1}, {uv.z, uv.y}},
        DrawVertex{{1, -1, 0}, {0, 0, 1}, {uv.z, uv.w}}, DrawVertex{{-1, -1, 0}, {0, 0, 1}, {uv.x, uv.w}}};
    const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
    const Uniforms u = UniformsOf(m_program);
    // TextureFor is evaluated before the bind, so a binding it changes while uploading does no
    // harm to this draw.
    glBindTexture(GL_TEXTURE_2D, TextureFor(m_list.background));
    // The quad is already in clip coordinates, -1 to 1 on both axes, so the matrix is the
    // identity.
    glUniformMatrix4fv(u.mvp, 1, GL_FALSE, glm::value_ptr(glm::mat4(1.0F)));
    glUniform4f(u.color, 1, 1, 1, 1);
    glUniform1i(u.blend, 0);
    glUniform1i(u.lit, 0);
    // Replacing the whole store, not writing into it, lets the driver hand out fresh memory while
    // earlier draws still read the old contents.
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad.data(), GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices.data(), GL_STREAM_DRAW);
    SetMeshAttributes();
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
}

// Goes through the list twice, taking each drawable mesh in exactly one pass. Within a pass the
// list's order holds; transparent meshes are not sorted here, so overlapping ones blend in the
// order they were submitted.
void GlesRenderer::DrawMeshes() {
    if (m_list.meshes.empty()) {
        return;
    }
    const Uniforms u = UniformsOf(m_program);
    glEnable(GL_DEPTH_TEST);
    // With less-or-equal, a mesh at exactly the depth of an earlier one still draws over it.
    glDepthFunc(GL_LEQUAL);
    // Obeys the depth mask, so it relies on the mask having been switched on again after the
    // previous frame's transparent meshes.
    glClear(GL_DEPTH_BUFFER_BIT);
    // Opaque first, then the transparent ones over them without writing depth.
    for (int pass = 0; pass < 2; ++pass) {
        for (const MeshDraw& draw : m_list.meshes) {
            const bool transparent = draw.blend != BlendMode::Opaque;
            if (draw.mesh == nullptr || draw.mesh->indices.empty() || transparent != (pass == 1)) {
                continue;
            }
            if (transparent) {
                glEnable(GL_BLEND);
                // Alpha has factors of its own so that it adds up coverage: 0.5 drawn over an
                // opaque 1 gives 0.5 + 1 * 0.5 = 1. With the colour factors it would be 0.25 + 0.5
                // = 0.75, and the opaque frame would turn partly transparent.
                glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                // The depth test stays on: opaque meshes in front still hide transparent ones,
                // which do not hide each other.
                glDepthMask(GL_FALSE);
            } else {
                glDisable(GL_BLEND);
                glDepthMask(GL_TRUE);
            }
            if (draw.twoSided) {
                glDisable(GL_CULL_FACE);
            } else {
                glEnable(GL_CULL_FACE);
            }
            // There is no separate view matrix, so the viewer's position must already be in the
            // model matrix or the projection. The shader lights by the normal's z after the model
            // matrix alone.
            const glm::mat4 mvp = m_list.projection * draw.model;
            // The inverse transpose keeps normals perpendicular under uneven scaling. Scaling x by
            // 2 turns the surface direction (1, -1, 0) into (2, -1, 0) and the normal (1, 1, 0)
            // into (0.5, 1, 0), whose dot product is still 0. The shader restores the length.
            const glm::mat3 normals = glm::transpose(glm::inverse(glm::mat3(draw.model)));
            glBindTexture(GL_TEXTURE_2D, TextureFor(draw.texture));
            glUniformMatrix4fv(u.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
            glUniformMatrix3fv(u.normalMatrix, 1, GL_FALSE, glm::value_ptr(normals));
            glUniform4fv(u.color, 1, glm::value_ptr(draw.color));
            // BlendMode's numeric values are the ones the fragment shader compares with, so
            // reordering the enum means changing the shader too.
            glUniform1i(u.blend, static_cast<int>(draw.blend));
            glUniform1i(u.lit, draw.lit ? 1 : 0);
            glBufferData(GL_ARRAY_BUFFER,
                         static_cast<GLsizeiptr>(draw.mesh->vertices.size() * sizeof(DrawVertex)),
                         draw.mesh->vertices.data(), GL_STREAM_DRAW);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                         static_cast<GLsizeiptr>(draw.mesh->indices.size() * sizeof(std::uint32_t)),
                         draw.mesh->indices.data(), GL_STREAM_DRAW);
            SetMeshAttributes();
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(draw.mesh->indices.size()), GL_UNSIGNED_INT,
                           nullptr);
        }
    }
    // Later depth clears need the mask on. Culling has to be off for the UI, whose projection
    // flips y and with it the winding of its triangles.
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

// Works in two halves: the draw list is replayed into Dear ImGui, which batches it into vertices
// and commands, and those are then drawn with the shared program. An empty list starts no Dear
// ImGui frame at all.
void GlesRenderer::DrawUi(ScreenSize size) {
    if (m_list.ui.empty()) {
        return;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Must be set before NewFrame, which takes the full-screen clip rectangle from it. The time
    // step only has to be positive, as nothing drawn here depends on it.
    io.DisplaySize = ImVec2(static_cast<float>(size.width), static_cast<float>(size.height));
    io.DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    // This list belongs to no window, so coordinates are plain screen pixels and shapes stack in
    // the order they are added.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const bool laysOutText = m_text->HasFonts();
    if (laysOutText) {
        m_glyphs.BeginFrame();
    }
    for (const UiDraw& draw : m_list.ui) {
        if (draw.clipped) {
            // The final `true` intersects the clip with the current one, the whole screen, so a
            // clip reaching past the edge is cut there. The push is matched by the pop under the
            // same condition below.
            list->PushClipRect(ImVec2(draw.clip.x, draw.clip.y),
                               ImVec2(draw.clip.x + draw.clip.width, draw.clip.y + draw.clip.height), true);
        }
        const ImVec2 min(draw.rect.x, draw.rect.y);
        const ImVec2 max(draw.rect.x + draw.rect.width, draw.rect.y + draw.rect.height);
        const ImU32 colour = PackColour(draw.color);
        switch (draw.kind) {
            case UiDraw::Kind::Rect:
                list->AddRectFilled(min, max, colour, draw.rounding);
                break;
            case UiDraw::Kind::Image:
                list->AddImage(AsImTexture(TextureFor(draw.texture)), min, max, ImVec2(draw.uv.x, draw.uv.y),
                               ImVec2(draw.uv.z, draw.uv.w), colour);
                break;
            case UiDraw::Kind::Text: {
                if (laysOutText) {
                    DrawText(draw, *list);
                    break;
                }
                const char* begin = draw.text.data();
                const char* end = begin + draw.text.size();
                // Dear ImGui takes a wrap width of 0 to mean no wrapping, so a rect without width
                // wraps at 1 pixel.
                const float wrap = std::max(draw.rect.width, 1.0F);
                const ImVec2 extent = m_font->CalcTextSizeA(draw.textSize, FLT_MAX, wrap, begin, end);
                // Text 24 high in a rect 40 high starts 8 below its top; text taller than the rect
                // starts at the top and runs over the bottom.
                ImVec2 at(draw.rect.x, draw.rect.y + std::max(0.0F, (draw.rect.height - extent.y) * 0.5F));
                if (draw.align == TextAlign::Centre) {
                    // Moves the block as a whole by its widest line; wrapped lines inside it still
                    // share one left edge.
                    at.x += std::max(0.0F, (draw.rect.width - extent.x) * 0.5F);
                }
                list->AddText(m_font, draw.textSize, at, colour, begin, end, wrap);
                break;
            }
        }
        if (draw.clipped) {
            list->PopClipRect();
        }
    }
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();

    const Uniforms u = UniformsOf(m_program);
    // Given column by column: maps pixels with y pointing down to clip coordinates with y pointing
    // up. On an 800 x 600 screen, pixel (400, 150) becomes x = 400 * 2 / 800 - 1 = 0 and y = 1 -
    // 150 * 2 / 600 = 0.5.
    const glm::mat4 ortho(2.0F / size.width, 0, 0, 0, 0, -2.0F / size.height, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1);
    glUniformMatrix4fv(u.mvp, 1, GL_FALSE, glm::value_ptr(ortho));
    glUniform4f(u.color, 1, 1, 1, 1);
    glUniform1i(u.blend, 1);
    glUniform1i(u.lit, 0);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* commands = data->CmdLists[n];
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(commands->VtxBuffer.Size * sizeof(ImDrawVert)),
                     commands->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(commands->IdxBuffer.Size * sizeof(ImDrawIdx)),
                     commands->IdxBuffer.Data, GL_STREAM_DRAW);
        const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
        glEnableVertexAttribArray(0);
        // ImDrawVert has no normal, so the attribute gets a constant. Left enabled, it would read
        // through the mesh layout's pointer.
        glDisableVertexAttribArray(1);
        glVertexAttrib3f(1, 0, 0, 1);
        glEnableVertexAttribArray(2);
        glEnableVertexAttribArray(3);
        // Only two floats are supplied; GL fills in 0 for the z that the shader expects.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
        // GL_TRUE scales the colour bytes to 0..1, so 255 arrives in the shader as 1.0.
        glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
        for (const ImDrawCmd& command : commands->CmdBuffer) {
            const ImVec4 clip = command.ClipRect;
            // Nothing of such a command would show, and glScissor rejects a negative width or
            // height.
            if (clip.z <= clip.x || clip.w <= clip.y) {
                continue;
            }
            // Dear ImGui measures from the top, GL from the bottom. On a screen 600 high, a clip
            // from y 100 to 150 becomes a scissor box at 600 - 150 = 450, 50 high.
            glScissor(static_cast<GLint>(clip.x), static_cast<GLint>(size.height - clip.w),
                      static_cast<GLsizei>(clip.z - clip.x), static_cast<GLsizei>(clip.w - clip.y));
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(command.GetTexID())));
            // IdxOffset counts indices while GL wants bytes: with 16-bit indices an offset of 300
            // becomes 600. The index type follows how Dear ImGui was configured.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount),
                           sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(command.IdxOffset * sizeof(ImDrawIdx)));
        }
    }
    // The scissor also limits glClear, so left on it would confine the next frame's clear to the
    // last command's box.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    // Only now, because the draw data read above belongs to this renderer's context.
    ImGui::SetCurrentContext(previous);
}

// Looks the text up by a hash of its content and box; position and colour are left out, so moving
// or recolouring a text does not lay it out again. The reference stays valid while other entries
// are added, and entries are erased only after the UI pass.
const LaidOutText& GlesRenderer::LayOut(const UiDraw& draw) {
    TextBox box;
    box.size = draw.textSize;
    box.width = draw.rect.width;
    box.height = draw.rect.height;
    box.align = draw.align == TextAlign::Centre ? TextBox::Align::Centre : TextBox::Align::Start;
    box.ellipsis = draw.ellipsis;
    std::uint64_t key = Fnv1a(draw.text);
    for (const float value : {box.size, box.width, box.height}) {
        std::uint32_t bits = 0;  // std::bit_cast, which the web build's C++ library lacks
        std::memcpy(&bits, &value, sizeof bits);
        key = (key ^ bits) * 0x100000001B3ULL;
    }
    // Packs both settings into one number, the lowest bit for the ellipsis: alignment value 1 with
    // an ellipsis gives 3.
    key = (key ^ (static_cast<unsigned>(box.align) * 2U + (box.ellipsis ? 1U : 0U))) * 0x100000001B3ULL;
    CachedText& cached = m_texts[key];
    // Different texts can share a hash, so the stored text and box decide, and a mismatch
    // overwrites the entry. The lastFrame test singles out an entry just created, whose default
    // values could otherwise equal the request without having been laid out.
    const bool same = cached.text == draw.text && cached.box.size == box.size &&
                      cached.box.width == box.width && cached.box.height == box.height &&
                      cached.box.align == box.align && cached.box.ellipsis == box.ellipsis &&
                      cached.lastFrame != 0;
    if (!same) {
        cached.text = draw.text;
        cached.box = box;
        m_text->Lay(draw.text, box, cached.laidOut);
        ++m_textLayouts;
    }
    // framesDrawn is raised only at the end of the frame, so + 1 is the number of the frame being
    // drawn. It also keeps the mark above 0 in the very first frame.
    cached.lastFrame = m_stats.framesDrawn + 1;
    return cached.laidOut;
}

// Adds one atlas quad per glyph, as large as its slot, so each texel falls on one screen pixel.
void GlesRenderer::DrawText(const UiDraw& draw, ImDrawList& list) {
    const LaidOutText& text = LayOut(draw);
    const ImU32 colour = PackColour(draw.color);
    const ImTextureID atlas = AsImTexture(m_glyphs.Texture());
    // Centred in the rect's height like a line of the old font; glyphs on whole pixels, as rasterised.
    const float top = std::round(draw.rect.y + std::max(0.0F, (draw.rect.height - text.height) * 0.5F));
    const float left = std::round(draw.rect.x);
    for (const PlacedGlyph& glyph : text.glyphs) {
        const GlGlyphAtlas::Slot& slot = m_glyphs.Find(*m_text, glyph.font, glyph.glyph, text.emPixels);
        // No pixels to draw, as for a space.
        if (slot.width == 0) {
            continue;
        }
        // The slot's offsets lead from the pen position to the bitmap's top left corner, `left` to
        // the right and `top` upwards. With the text at x 10, glyph.x 12.4 and slot.left 1, the
        // quad starts at 10 + 12 + 1 = 23.
        const float x = left + std::round(glyph.x) + static_cast<float>(slot.left);
        const float y = top + std::round(glyph.y) - static_cast<float>(slot.top);
        list.AddImage(atlas, ImVec2(x, y),
                      ImVec2(x + static_cast<float>(slot.width), y + static_cast<float>(slot.height)),
                      ImVec2(slot.u0, slot.v0), ImVec2(slot.u1, slot.v1), colour);
    }
}
// The draw list is not used up: calling this again without a new Submit draws the same content
// once more.
void GlesRenderer::RenderFrame() {
    m_surface->MakeCurrent();
    CollectReaderCopies();
    DeliverFinishedReadbacks();
    const ScreenSize size = Size();
    EnsureFramebuffer(size);
    GlReadBack& r = *m_readbacks;
    // The layers are only asked for when the frame would be split; if they cannot be had, it is
    // drawn into the single framebuffer.
    const bool split = SplitsFrame() && EnsureSplitFramebuffers();
    if (split) {
        // Each split frame restarts the count. Frames without a split raise it until it passes the
        // limit and the layers are released.
        r.framesSinceSplit = 0;
        r.arLayer = NextArLayer();
    } else if (r.uiFramebuffer != 0 && ++r.framesSinceSplit > kFramesToKeepSpareMemory) {
        ReleaseSplitFramebuffers();
    }
    glBindFramebuffer(GL_FRAMEBUFFER,
                      split ? r.arFramebuffers[static_cast<std::size_t>(r.arLayer)] : m_framebuffer);
    // Takes the clamped size and not `size`, which may be 0.
    glViewport(0, 0, m_framebufferSize.width, m_framebufferSize.height);
    // Opaque whatever the list asks: the screen shows no alpha, and an opaque AR view reads back as it is.
    glClearColor(m_list.clearColor.r, m_list.clearColor.g, m_list.clearColor.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(m_program);
    // Has to come before the index buffer is bound, because that binding is stored in the vertex
    // array object.
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glActiveTexture(GL_TEXTURE0);
    // Points the sampler at texture unit 0. It must follow glUseProgram, as glUniform acts on the
    // program in use.
    glUniform1i(UniformsOf(m_program).texture, 0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    DrawBackground();
    DrawMeshes();
    // Whatever this binds, an unsplit frame needs its framebuffer, and both kinds need the
    // program, vertex array and buffers, bound again afterwards: DrawUi binds none of them itself.
    StartReadbacks(split);
    if (split) {
        // Transparent where the UI draws nothing; its blend leaves the colours premultiplied by coverage,
        // ready to lay over the AR view.
        glBindFramebuffer(GL_FRAMEBUFFER, m_readbacks->uiFramebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    DrawUi(m_framebufferSize);
    m_textures.ReleaseUnused();
    if (m_stats.framesDrawn % kFramesToKeepTexts == 0) {
        std::erase_if(m_texts, [this](const auto& entry) {
            // Written as a sum because a text drawn in this frame carries framesDrawn + 1, and
            // subtracting that from framesDrawn would wrap around. At frame 240, a text last drawn
            // in frame 100 goes (220 < 240) and one from frame 120 stays.
            return entry.second.lastFrame + kFramesToKeepTexts < m_stats.framesDrawn;
        });
    }
    // A split frame has drawn nothing into this framebuffer; frames are split only off screen,
    // where Present does nothing.
    m_surface->Present(m_framebuffer, m_framebufferSize);
    ++m_stats.framesDrawn;
    m_drawn = true;
    // Records whether this frame's pixels lie in two layers or in the one framebuffer.
    m_readbacks->lastFrameSplit = split;
}
}  // namespace sheetlens
