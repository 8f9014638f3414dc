#pragma once

// The OpenGL ES 3 functions and the two queries the renderer asks of its context. The desktop loads
// them through libepoxy; the web build links WebGL 2 through Emscripten's own GLES 3 headers, whose
// extension list holds WebGL's names (prefixed "GL_").

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>

#include <cstring>

// WebGL 2's getBufferSubData, which Emscripten provides under its desktop GL name.
extern "C" void glGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data);
#else
#include <epoxy/gl.h>
#endif

namespace sheetlens {

// The context's version, as 10 * major + minor (30 for OpenGL ES 3.0).
inline int GlVersion() {
#if defined(__EMSCRIPTEN__)
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major * 10 + minor;
#else
    return epoxy_gl_version();
#endif
}

inline bool HasGlExtension(const char* name) {
#if defined(__EMSCRIPTEN__)
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension =
            reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension != nullptr && std::strcmp(extension, name) == 0) {
            return true;
        }
    }
    return false;
#else
    return epoxy_has_gl_extension(name);
#endif
}

}  // namespace sheetlens
