/*
 * Builds a renderer that needs no window: it opens Mesa's surfaceless EGL display, makes an OpenGL
 * ES 3 context current without a surface, and wraps both in an object given to the renderer
 * together with a font source. Setup runs in steps, and a failing step undoes the earlier ones
 * before it returns its error. The wrapper owns the display and the main context, and can make
 * further contexts that share objects with it. Those only borrow the display, so they should be
 * destroyed before the wrapper.
 */
#include "platform/desktop/gl/egl_offscreen.h"

#include "platform/desktop/fonts/fontconfig_font_source.h"
#include "platform/desktop/gl/gl_driver_pin.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace sheetlens {

namespace {

constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;

constexpr EGLint kContextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};

// Owns its context but not the display, which EglSurfacelessContext terminates.
class EglSharedContext final : public GlSharedContext {
  public:
    EglSharedContext(EGLDisplay display, EGLContext context) : m_display(display), m_context(context) {}
    ~EglSharedContext() override { eglDestroyContext(m_display, m_context); }
    EglSharedContext(const EglSharedContext&) = delete;
    EglSharedContext& operator=(const EglSharedContext&) = delete;

    bool MakeCurrent() override {
        // The bound API is a setting of each thread, so it is bound again here for whichever
        // thread takes the context.
        return eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE &&
               eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
    }
    // A context can be current on only one thread at a time, so it has to be released before
    // another thread can use it.
    void Release() override { eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

  private:
    EGLDisplay m_display;
    EGLContext m_context;
};

class EglSurfacelessContext final : public GlSurface {
  public:
    EglSurfacelessContext(EGLDisplay display, EGLConfig config, EGLContext context)
        : m_display(display), m_config(config), m_context(context) {}
    ~EglSurfacelessContext() override {
        // EGL puts off destroying a context while it is current, so it is released first. The
        // display goes last because both calls before it need it.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
        eglTerminate(m_display);
    }
    EglSurfacelessContext(const EglSurfacelessContext&) = delete;
    EglSurfacelessContext& operator=(const EglSurfacelessContext&) = delete;

    void MakeCurrent() override {
        // Skips the switch when this thread already has the context, as making it current again
        // would cost a needless flush.
        if (eglGetCurrentContext() != m_context) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
        }
    }
    // There is no window to measure, hence no size.
    std::optional<ScreenSize> DrawableSize() const override { return std::nullopt; }
    // Hands the frame to the driver now, so that it draws while the main loop waits for the next one.
    void Present(unsigned, ScreenSize) override { glFlush(); }
    std::unique_ptr<GlSharedContext> MakeSharedContext() override {
        // Passing m_context as the share context lets both use the same textures and buffers. The
        // config is the main context's own, which keeps the two compatible.
        EGLContext shared = eglCreateContext(m_display, m_config, m_context, kContextAttributes);
        if (shared == EGL_NO_CONTEXT) {
            return nullptr;
        }
        return std::make_unique<EglSharedContext>(m_display, shared);
    }

  private:
    EGLDisplay m_display;
    EGLConfig m_config;
    EGLContext m_context;
};

}  // namespace

Result<std::unique_ptr<GlesRenderer>> MakeOffscreenRenderer(ScreenSize size, const std::string& fontPath) {
    // This is asked without a display because the platform must be known to exist before a display
    // of it can be requested.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        return Error{"EGL offers no surfaceless platform"};
    }
    EGLDisplay display = eglGetPlatformDisplayEXT(kPlatformSurfacelessMesa, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        return Error{"the surfaceless EGL display did not initialise"};
    }
    // The surface type has to be named: EGL's default asks for window support, which a platform
    // without windows does not offer. No pbuffer is created later.
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES3_BIT,
                                       EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count is tested as well.
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE ||
        eglChooseConfig(display, configAttributes, &config, 1, &configs) != EGL_TRUE || configs == 0) {
        eglTerminate(display);
        return Error{"EGL has no OpenGL ES 3 configuration"};
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, kContextAttributes);
    if (context == EGL_NO_CONTEXT) {
        eglTerminate(display);
        return Error{"no OpenGL ES 3 context could be made"};
    }
    // Using a context with no surface is an optional ability of the driver, so it is tried here,
    // where it can still be reported as an error.
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
        eglDestroyContext(display, context);
        eglTerminate(display);
        return Error{"the OpenGL ES 3 context cannot be used without a surface"};
    }
    // The driver is loaded by now, and only libraries already loaded can be pinned.
    KeepGlDriverLoadedUnderSanitizers();
    // From here the wrapper owns the display and the context, so no manual cleanup follows.
    return GlesRenderer::Create(std::make_unique<EglSurfacelessContext>(display, config, context), size,
                                std::make_unique<FontconfigFontSource>(fontPath));
}

}  // namespace sheetlens
