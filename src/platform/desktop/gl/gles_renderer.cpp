/*
 * Draws one frame at a time into an offscreen framebuffer with a single GL program and hands it to
 * the surface. RenderFrame drives the rest: it takes in and delivers read-backs of earlier frames,
 * draws the camera picture and the meshes, starts new read-backs before the UI is laid over them,
 * then presents. Read-backs share one ordered queue but reach it by three routes: a fenced pixel
 * buffer, a direct read on a CPU rasteriser, or a layer copied by a reader thread on a shared
 * context. Drawing and read-back calls need the surface's context current on the calling thread.
 */
#include "platform/desktop/gl/gles_renderer.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <imgui.h>
#include <glm/gtc/type_ptr.hpp>

namespace sheetlens {

namespace {

constexpr GLenum kDxt1Format = 0x83F0;           // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
constexpr GLenum kPackReverseRowOrder = 0x93A4;  // GL_PACK_REVERSE_ROW_ORDER_ANGLE
constexpr GLenum kPackInvert = 0x8758;           // GL_PACK_INVERT_MESA
// The font is rasterised once at this size; DrawUi passes its own text size to ImGui, which scales
// the glyphs from here, so much larger text turns soft.
constexpr float kFontAtlasPixels = 40;
// Copies waiting for the GPU; beyond that a read-back fails rather than stall the frame or pile up.
constexpr std::size_t kMaxReadbacksInFlight = 4;
// Pixel memory kept for later read-backs (a frame's worth each): a steady recording needs one or two, and
// frames without read-backs for about a second let them go.
constexpr std::size_t kMaxSpareReadbackMemory = 2;
// Counted in frames, not in time, and compared with `>`, so memory goes on the 61st idle frame.
// RenderFrame uses the same count for releasing the split framebuffers.
constexpr int kFramesToKeepSpareMemory = 60;
// How long the layers' reader waits for the driver to draw a layer before it gives the copy up.
constexpr GLuint64 kLayerFenceTimeoutNs = 5'000'000'000;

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

// uBlend gets the BlendMode cast to an int, so the enumerators must agree with the values tested
// here. 0 forces the alpha to 1. 2 reads a picture whose left half is the colour and whose right
// half is the alpha in its red channel: vUv.x = 0.5 takes the colour at 0.25 and the alpha at
// 0.75. Other values use the texture's own alpha.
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

// Returns a shader the caller has to delete, or 0 with the driver's message in `log`. On success
// `log` is left untouched.
GLuint Compile(GLenum kind, const char* source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        // Zero-filled, so the text is terminated even if the driver writes nothing; a longer
        // message is cut to 1023 characters.
        std::array<char, 1024> text{};
        glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
        log = text.data();
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// GL ignores a glUniform call to location -1, so a uniform the driver has dropped, or that was not
// found, makes its setter a no-op instead of an error.
struct Uniforms {
    GLint mvp = -1;
    GLint normalMatrix = -1;
    GLint texture = -1;
    GLint color = -1;
    GLint blend = -1;
    GLint lit = -1;
};

// The values fill Uniforms in the order its fields are declared, so both lists have to change
// together. The names are looked up again on each call, which is why callers fetch them once per
// pass and not per mesh.
Uniforms UniformsOf(GLuint program) {
    return {glGetUniformLocation(program, "uMvp"),     glGetUniformLocation(program, "uNormalMatrix"),
            glGetUniformLocation(program, "uTexture"), glGetUniformLocation(program, "uColor"),
            glGetUniformLocation(program, "uBlend"),   glGetUniformLocation(program, "uLit")};
}

// Describes DrawVertex for the locations fixed in the vertex shader. GL ties each pointer to the
// buffer bound to GL_ARRAY_BUFFER at the time of the call, so the vertex array and vertex buffer
// must be bound first. It has to run again after DrawUi, which sets another layout and switches
// the normals off.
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

// Widens a 5 or 6 bit channel to 8 bits by repeating its top bits in the gap below, so that full
// scale stays full scale: 31 in 5 bits gives 248 | 7 = 255, and 32 in 6 bits gives 128 | 2 = 130.
// `bits` must be from 4 to 8, or a shift count turns negative.
std::uint8_t Expand(unsigned value, unsigned bits) {
    return static_cast<std::uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// Clamps each channel before scaling, so colours out of range cannot spill into a neighbouring
// byte, and rounds to nearest: 0.5 becomes 128.
ImU32 PackColour(const glm::vec4& c) {
    const auto channel = [](float v) {
        return static_cast<unsigned>(std::clamp(v, 0.0F, 1.0F) * 255.0F + 0.5F);
    };
    return IM_COL32(channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

// Carries the GL name itself in the pointer-sized id; nothing is pointed at. DrawUi casts it back
// before binding.
ImTextureID AsImTexture(GLuint name) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
}

}  // namespace

// Unpacks 4x4 blocks of 8 bytes to RGBA on the CPU, for drivers without the format and for
// pictures that must be shrunk. Sizes are rounded up to whole blocks: a width of 5 takes 2 blocks.
Image DecodeDxt1(const Image& image) {
    Image out{image.width, image.height, PixelFormat::Rgba8, {}};
    // The zero fill is also the answer to input that is too short: a transparent black picture of
    // the full size.
    out.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
    const int blocksWide = (image.width + 3) / 4;
    const int blocksHigh = (image.height + 3) / 4;
    if (image.pixels.size() < static_cast<std::size_t>(blocksWide * blocksHigh) * 8) {
        return out;
    }
    for (int by = 0; by < blocksHigh; ++by) {
        for (int bx = 0; bx < blocksWide; ++bx) {
            const std::uint8_t* block = &image.pixels[static_cast<std::size_t>(by * blocksWide + bx) * 8];
            // The two end colours are little-endian 16-bit values with 5 bits of red, 6 of green
            // and 5 of blue.
            const unsigned c0 = block[0] | (block[1] << 8);
            const unsigned c1 = block[2] | (block[3] << 8);
            std::array<std::array<std::uint8_t, 4>, 4> palette{};
            const auto unpack = [](unsigned c) {
                return std::array<std::uint8_t, 4>{Expand((c >> 11) & 31, 5), Expand((c >> 5) & 63, 6),
                                                   Expand(c & 31, 5), 255};
            };
            palette[0] = unpack(c0);
            palette[1] = unpack(c1);
            for (int k = 0; k < 3; ++k) {
                const int a = palette[0][k];
                const int b = palette[1][k];
                // The order of the packed end colours selects the mode. With c0 > c1 the other two
                // entries lie at thirds: ends 255 and 0 give 170 and 85. Otherwise entry 2 is the
                // midpoint, 127, and entry 3 is transparent black.
                if (c0 > c1) {
                    palette[2][k] = static_cast<std::uint8_t>((2 * a + b) / 3);
                    palette[3][k] = static_cast<std::uint8_t>((a + 2 * b) / 3);
                } else {
                    palette[2][k] = static_cast<std::uint8_t>((a + b) / 2);
                    palette[3][k] = 0;
                }
            }
            palette[2][3] = 255;
            palette[3][3] = c0 > c1 ? 255 : 0;
            // Two bits per texel, the first texel in the lowest ones. The last byte is made
            // unsigned before its shift, because 128 or more shifted by 24 would run into an int's
            // sign bit.
            const unsigned bits =
                block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<unsigned>(block[7]) << 24);
            for (int py = 0; py < 4; ++py) {
                for (int px = 0; px < 4; ++px) {
                    const int x = bx * 4 + px;
                    const int y = by * 4 + py;
                    // Blocks at the right and bottom edges can reach past a picture whose sides
                    // are not multiples of 4; those texels have no place in the output.
                    if (x >= image.width || y >= image.height) {
                        continue;
                    }
                    // Row 1, column 2 is texel 6, so its index sits 12 bits up.
                    const auto& colour = palette[(bits >> (2 * (py * 4 + px))) & 3];
                    std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4],
                                colour.data(), 4);
                }
            }
        }
    }
    return out;
}

// Shrinks an RGBA picture to a longest side of `maxSide`, keeping its proportions and averaging
// the source pixels under each output pixel. 4000x1000 with a limit of 2048 becomes 2048x512.
// Pictures that fit, other formats and a limit of 0 or less come back as an unchanged copy.
Image FitWithin(const Image& image, int maxSide) {
    if (image.format != PixelFormat::Rgba8 || maxSide <= 0 ||
        (image.width <= maxSide && image.height <= maxSide)) {
        return image;
    }
    const double factor = static_cast<double>(maxSide) / std::max(image.width, image.height);
    // The lower bound keeps very thin pictures alive: 5000x2 shrunk to 1000 would have a height of
    // 0.4, which rounds down to 0.
    const int width = std::clamp(static_cast<int>(std::floor(image.width * factor)), 1, maxSide);
    const int height = std::clamp(static_cast<int>(std::floor(image.height * factor)), 1, maxSide);
    Image out{width, height, PixelFormat::Rgba8, {}};
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Each output row covers the source rows from y0 up to but not including y1, and the spans
        // meet without gap or overlap: 10 rows into 4 gives 0-2, 2-5, 5-7 and 7-10. The max keeps
        // a span at least one row long, so the divisor below is not 0.
        const int y0 = y * image.height / height;
        const int y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * image.width / width;
            const int x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            std::array<std::uint64_t, 4> sum{};
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = &image.pixels[(static_cast<std::size_t>(sy) * image.width) * 4];
                for (int sx = x0; sx < x1; ++sx) {
                    for (int k = 0; k < 4; ++k) {
                        sum[k] += row[sx * 4 + k];
                    }
                }
            }
            const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            for (int k = 0; k < 4; ++k) {
                out.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + k] =
                    static_cast<std::uint8_t>(sum[k] / count);
            }
        }
    }
    return out;
}

// Copies AR layers on a thread of its own, on a context in the renderer's share group. Each copy first waits
// for the fence set after the layer was drawn: a CPU rasteriser draws it only after the flush, and reads in
// another context do not wait for that on their own.
class GlesRenderer::LayerReader {
  public:
    // One copy on its way to the reader and back. The renderer fills in everything but `read`;
    // `pixels` may arrive empty or with capacity to reuse, and comes back holding the picture.
    struct Job {
        std::uint64_t id = 0;
        // The reader only waits on it. CollectReaderCopies deletes it once the job has come back.
        GLsync fence = nullptr;
        unsigned renderbuffer = 0;
        ScreenSize size;
        GLenum reverseRows = 0;
        std::vector<std::uint8_t> pixels;
        // Stays false if the fence did not pass in time or GL reported an error; the pixels then
        // hold no usable picture.
        bool read = false;
    };

    // A running reader, or none when the context cannot be made current on its thread.
    static std::unique_ptr<LayerReader> Start(std::unique_ptr<GlSharedContext> context) {
        std::unique_ptr<LayerReader> reader(new LayerReader(std::move(context)));
        std::unique_lock lock(reader->m_mutex);
        reader->m_thread = std::thread(&LayerReader::Run, reader.get());
        // Waiting releases the mutex, which Run needs in order to record whether the context
        // became current.
        reader->m_changed.wait(lock, [&reader] { return reader->m_state != State::Starting; });
        const bool running = reader->m_state == State::Running;
        lock.unlock();
        // On failure the reader is destroyed here; its destructor joins the thread, which leaves
        // Run by itself in that case.
        return running ? std::move(reader) : nullptr;
    }

    // A copy in progress is finished, but jobs still queued are dropped, since Run tests m_stop
    // before it takes another. Whoever needs their pixels calls WaitFor first, as
    // ReleaseSplitFramebuffers does.
    ~LayerReader() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    LayerReader(const LayerReader&) = delete;
    LayerReader& operator=(const LayerReader&) = delete;

    // Ids must rise from one job to the next: WaitFor takes the id of the last finished job to
    // mean that the earlier ones are finished too.
    void Post(Job job) {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_changed.notify_all();
    }

    // Waits until the copies up to `id` are done; false when none had to be waited for.
    bool WaitFor(std::uint64_t id) {
        std::unique_lock lock(m_mutex);
        // With job 3 finished last, waiting for 2 or 3 returns at once, while waiting for 4 sleeps
        // until that job is through.
        if (m_done >= id) {
            return false;
        }
        // A failed copy counts as done as well, so a layer the driver never finishes holds the
        // caller for the fence timeout rather than forever.
        m_changed.wait(lock, [this, id] { return m_done >= id; });
        return true;
    }

    // The copies done since the last call, in the order posted.
    std::vector<Job> TakeFinished() {
        const std::lock_guard lock(m_mutex);
        // Leaves an empty list behind, so a job is handed out once and its pixels move to the
        // caller.
        return std::exchange(m_finished, {});
    }

    // Time spent on the copies themselves; the wait for a layer's fence is not part of it. Locked
    // because the reader adds to it from its own thread.
    std::chrono::steady_clock::duration ReadingTime() const {
        const std::lock_guard lock(m_mutex);
        return m_reading;
    }

  private:
    enum class State { Starting, Running, Failed };

    explicit LayerReader(std::unique_ptr<GlSharedContext> context) : m_context(std::move(context)) {}

    // The thread's whole life: make the context current here, report the result to Start, then
    // copy jobs one by one until told to stop. A GL context belongs to one thread at a time, so
    // everything done with this one happens inside this function.
    void Run() {
        pthread_setname_np(pthread_self(), kReaderThreadName);
        const bool current = m_context->MakeCurrent();
        {
            const std::lock_guard lock(m_mutex);
            m_state = current ? State::Running : State::Failed;
        }
        m_changed.notify_all();
        if (!current) {
            return;
        }
        // Framebuffer objects are not shared: this context has its own over the layers' renderbuffers.
        std::unordered_map<unsigned, GLuint> framebuffers;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Tested before the queue is touched, so a stop takes effect after at most the copy
            // already running.
            if (m_stop) {
                break;
            }
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            // The mutex is free during the fence wait and the copy, which can take long; otherwise
            // Post and TakeFinished would stall the main loop.
            lock.unlock();
            const auto reading = Read(job, framebuffers);
            lock.lock();
            m_reading += reading;
            // Set under the same lock as m_finished, so once WaitFor returns, TakeFinished is sure
            // to include the job.
            m_done = job.id;
            m_finished.push_back(std::move(job));
            m_changed.notify_all();
        }
        lock.unlock();
        // These names exist only in this context, so they are deleted while it is still current on
        // this thread.
        for (const auto& [renderbuffer, framebuffer] : framebuffers) {
            glDeleteFramebuffers(1, &framebuffer);
        }
        m_context->Release();
    }

    // Waits for the layer, then reads it into the job's memory. A fence that times out or fails
    // gives a zero duration and leaves job.read false.
    static std::chrono::steady_clock::duration Read(Job& job,
                                                    std::unordered_map<unsigned, GLuint>& framebuffers) {
        // No flush flag: flushing this context would not push out the renderer's commands.
        // StartReadbacks flushes them after it has made the fence.
        const GLenum waited = glClientWaitSync(job.fence, 0, kLayerFenceTimeoutNs);
        if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) {
            return {};
        }
        const auto began = std::chrono::steady_clock::now();
        job.pixels.resize(static_cast<std::size_t>(job.size.width) * job.size.height * 4);
        // A renderbuffer seen for the first time gets a fresh entry of 0, and so a new
        // framebuffer. The cache cannot go stale, because ReleaseSplitFramebuffers ends the reader
        // before it deletes the layers' renderbuffers.
        GLuint& framebuffer = framebuffers[job.renderbuffer];
        if (framebuffer == 0) {
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      job.renderbuffer);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        // Rows arrive top first, so no pass is needed to turn the picture over. Pixel-store state
        // belongs to the context, so the renderer's own reads are not affected.
        glPixelStorei(job.reverseRows, GL_TRUE);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, job.size.width, job.size.height, GL_RGBA, GL_UNSIGNED_BYTE, job.pixels.data());
        // glGetError reports what has gone wrong on this context since the last check, so this
        // covers the framebuffer set-up above as well as the read.
        job.read = glGetError() == GL_NO_ERROR;
        return std::chrono::steady_clock::now() - began;
    }

    std::unique_ptr<GlSharedContext> m_context;
    std::thread m_thread;
    // Guards the state, the stop flag, both job lists, m_done and m_reading. The context is used
    // only by the reader's thread once that runs.
    mutable std::mutex m_mutex;
    // One condition for start-up, new jobs, finished copies and stopping. The waiters look for
    // different things, hence notify_all and a predicate at each wait.
    std::condition_variable m_changed;
    State m_state = State::Starting;
    bool m_stop = false;
    std::deque<Job> m_queue;
    std::vector<Job> m_finished;
    // The id of the last job the reader has finished, whether it succeeded or not. Ids start at 1,
    // so 0 means none yet.
    std::uint64_t m_done = 0;
    std::chrono::steady_clock::duration m_reading{};
};

// Everything a read-back passes through: `requested` until the next frame is drawn, then
// `inFlight` until the pixels or an error are there, then its handlers. The rest are GL objects
// and memory kept for reuse, and time counters.
struct GlesRenderer::Readbacks {
    // One picture under way, in one of four conditions: waiting for the reader (`job`), waiting
    // for the GPU (`buffer` and `fence`), ready (`image`), or failed (`error`).
    struct Copy {
        ScreenSize size;
        unsigned buffer = 0;  // none: read into `image` at once, or failed with `error`
        // With a pixel buffer the copy owns the fence. With a reader's job the same fence is in
        // the job too, and CollectReaderCopies deletes it and clears this one.
        GLsync fence = nullptr;
        bool fromArLayer = false;  // copied from this frame's AR layer by the reader
        std::uint64_t job = 0;     // the reader's copy still to be taken
        std::optional<Image> image;
        std::string error;
        // More than one when requests in a row within a frame asked for the same size.
        std::vector<ReadbackHandler> handlers;
    };
    // A size that is not positive in both directions stands for the framebuffer's own size.
    std::vector<std::pair<ScreenSize, ReadbackHandler>> requested;
    std::deque<Copy> inFlight;
    // Pixel buffers whose copy is over. Their storage is set anew at each use, so their old size
    // does not matter.
    std::vector<unsigned> freeBuffers;
    // The target of the blit that scales or turns the AR view over before it is read; made on
    // first need and given new storage when `size` changes.
    unsigned framebuffer = 0;
    unsigned colour = 0;
    ScreenSize size;
    // Split frames: the AR view and the UI each in a framebuffer of their own (sharing the depth buffer). The
    // AR view takes two layers in turn, so that the reader copies one while the next frame draws the other.
    std::array<unsigned, 2> arFramebuffers{};
    std::array<unsigned, 2> arColours{};
    int arLayer = 0;  // the layer of the last split frame
    std::unique_ptr<LayerReader> reader;
    bool noReader = false;  // the surface offers no context for it: frames are not split
    // Also the id of the newest job. It keeps counting when one reader is replaced by another.
    std::uint64_t jobsPosted = 0;
    // What jobsPosted was when the last frame began, and so the newest job from before that frame.
    std::uint64_t jobsPostedAtLastFrame = 0;
    std::uint64_t readerWaits = 0;
    unsigned uiFramebuffer = 0;
    unsigned uiColour = 0;
    ScreenSize splitSize;
    bool lastFrameSplit = false;
    int framesSinceSplit = 0;
    int maxSize = 0;
    GLenum reverseRows = 0;  // the pack parameter that returns rows top first, where the driver has one
    std::vector<std::vector<std::uint8_t>> spare;
    int framesWithoutRequests = 0;
    // `starting` spans the whole of StartReadbacks, so it contains `drawing`, and it also takes in
    // the waits for the reader. `delivering` includes the time spent in the handlers.
    std::chrono::steady_clock::duration starting{};
    std::chrono::steady_clock::duration drawing{};
    std::chrono::steady_clock::duration delivering{};
    std::chrono::steady_clock::duration read{};  // by readers let go

    // Spare memory with room for `bytes`, or none.
    std::vector<std::uint8_t> Spare(std::size_t bytes) {
        std::vector<std::uint8_t> memory;
        // First fit by capacity. The memory is moved out of the list, so two copies cannot share
        // it.
        const auto fits = std::find_if(spare.begin(), spare.end(), [bytes](const auto& candidate) {
            return candidate.capacity() >= bytes;
        });
        if (fits != spare.end()) {
            memory = std::move(*fits);
            spare.erase(fits);
        }
        return memory;
    }

    // `bytes` of memory for pixels, from the spare memory where some is large enough.
    std::vector<std::uint8_t> Memory(std::size_t bytes) {
        std::vector<std::uint8_t> memory = Spare(bytes);
        // Spare memory keeps the size it was handed back with, so at a steady picture size nothing
        // is filled here. What it holds is old pixels, which the caller overwrites.
        memory.resize(bytes);
        return memory;
    }
};

GlesRenderer::ReadbackTimes GlesRenderer::ReadbackTime() const {
    using Ms = std::chrono::duration<double, std::milli>;
    const Readbacks& r = *m_readbacks;
    // The reader goes with the layers; what it spent stays counted.
    const auto reading =
        r.read + (r.reader ? r.reader->ReadingTime() : std::chrono::steady_clock::duration{});
    return {Ms(r.starting).count(), Ms(r.drawing).count(), Ms(r.delivering).count(), Ms(reading).count(),
            r.readerWaits};
}

GlesRenderer::GlesRenderer(std::unique_ptr<GlSurface> surface)
    : m_surface(std::move(surface)), m_readbacks(std::make_unique<Readbacks>()) {}

// If Init fails, the destructor cleans up a partly built renderer; GL ignores deletion of the name
// 0, so objects not yet made are passed over.
Result<std::unique_ptr<GlesRenderer>> GlesRenderer::Create(std::unique_ptr<GlSurface> surface,
                                                           ScreenSize size, const std::string& fontPath) {
    std::unique_ptr<GlesRenderer> renderer(new GlesRenderer(std::move(surface)));
    if (Status status = renderer->Init(size, fontPath); !status) {
        return Error{status.error()};
    }
    return renderer;
}

// Needs the surface's context, which it makes current first. Driver capabilities are read before
// anything else, because EnsureFramebuffer, Upload and the read-back routes depend on them.
Status GlesRenderer::Init(ScreenSize size, const std::string& fontPath) {
    m_surface->MakeCurrent();
    if (epoxy_gl_version() < 30) {
        return Error{"the GL context offers no OpenGL ES 3"};
    }
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    m_description =
        std::string(renderer != nullptr ? renderer : "?") + ", " + (version != nullptr ? version : "?");
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &m_readbacks->maxSize);
    // Any one of these allows uploading DXT1 data as it is; without them Upload decodes it on the
    // CPU.
    m_dxt1 = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") ||
             epoxy_has_gl_extension("GL_EXT_texture_compression_dxt1") ||
             epoxy_has_gl_extension("GL_ANGLE_texture_compression_dxt1");
    if (renderer != nullptr) {
        const std::string_view name(renderer);
        // Looked for inside the name, since drivers add details around it. The flag moves
        // read-backs to the routes for renderers whose drawing shares the CPU with the main loop.
        m_cpuRasteriser = name.find("llvmpipe") != std::string_view::npos ||
                          name.find("softpipe") != std::string_view::npos ||
                          name.find("SwiftShader") != std::string_view::npos;
    }
    // Two extensions offer the same switch under different constants. If neither is there the
    // value stays 0: read-backs are turned over by a blit and frames are not split.
    if (epoxy_has_gl_extension("GL_ANGLE_pack_reverse_row_order")) {
        m_readbacks->reverseRows = kPackReverseRowOrder;
    } else if (epoxy_has_gl_extension("GL_MESA_pack_invert")) {
        m_readbacks->reverseRows = kPackInvert;
    }

    std::string log;
    GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader, log);
    // Not compiled after a failed vertex shader, so the log keeps the message that matters.
    GLuint fragment = vertex != 0 ? Compile(GL_FRAGMENT_SHADER, kFragmentShader, log) : 0;
    if (vertex == 0 || fragment == 0) {
        return Error{"a shader did not compile: " + log};
    }
    m_program = glCreateProgram();
    glAttachShader(m_program, vertex);
    glAttachShader(m_program, fragment);
    glLinkProgram(m_program);
    // Shaders attached to a program are only marked here; GL frees them together with the program.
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

    // Stands in wherever a draw has no texture: sampling white leaves the vertex and draw colours
    // as they are, so one shader serves both cases. The filters are set because the default one
    // wants mip levels, and the texture would be incomplete without them.
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    glGenTextures(1, &m_whiteTexture);
    glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // The UI's font: Latin, Greek and Cyrillic with the box that stands in for any other character.
    IMGUI_CHECKVERSION();
    // ImGui's current context is global, so the one found here is put back at the end; another
    // user of ImGui in the process does not notice.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    m_imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Without file names ImGui writes neither its settings nor a log to the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Pairs of first and last character, closed by a 0. It is static because ImGui keeps the
    // pointer and reads the ranges only when it builds the atlas.
    static const ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000,
                                      0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x25A1, 0x25A1, 0};
    // Checked first because ImGui may assert on a file it cannot open; a missing font falls back
    // to the built-in one below.
    if (std::ifstream(fontPath).good()) {
        ImFontConfig config;
        config.OversampleH = 2;
        m_font = io.Fonts->AddFontFromFileTTF(fontPath.c_str(), kFontAtlasPixels, &config, kRanges);
    }
    if (m_font == nullptr) {
        m_font = io.Fonts->AddFontDefault();
    }
    unsigned char* atlas = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    // Builds the atlas, which the glyph lookup below depends on. The pixels belong to ImGui and
    // are not freed here.
    io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);
    glGenTextures(1, &m_fontTexture);
    glBindTexture(GL_TEXTURE_2D, m_fontTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlasWidth, atlasHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    io.Fonts->SetTexID(AsImTexture(m_fontTexture));
    // If the font has no such glyph, ImGui's own fallback stays in place.
    if (const ImFontGlyph* box = m_font->FindGlyphNoFallback(static_cast<ImWchar>(kMissingGlyph))) {
        m_font->FallbackChar = static_cast<ImWchar>(kMissingGlyph);
        m_font->FallbackGlyph = box;
        m_font->FallbackAdvanceX = box->AdvanceX;
    }
    ImGui::SetCurrentContext(previous);

    m_requestedSize = size;
    // The surface's drawable size wins over the size asked for, so the framebuffer may differ from
    // `size`.
    EnsureFramebuffer(Size());
    return {};
}

GlesRenderer::~GlesRenderer() {
    if (m_surface) {
        m_surface->MakeCurrent();
        // The reader goes first: it may still be copying a layer.
        ReleaseSplitFramebuffers();
        for (auto& [key, texture] : m_textures) {
            glDeleteTextures(1, &texture.name);
        }
        glDeleteTextures(1, &m_whiteTexture);
        glDeleteTextures(1, &m_fontTexture);
        glDeleteBuffers(1, &m_vertexBuffer);
        glDeleteBuffers(1, &m_indexBuffer);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteProgram(m_program);
        glDeleteRenderbuffers(1, &m_colour);
        glDeleteRenderbuffers(1, &m_depth);
        glDeleteFramebuffers(1, &m_framebuffer);
        // Pending read-backs are dropped uncalled.
        for (Readbacks::Copy& copy : m_readbacks->inFlight) {
            // Only copies into a pixel buffer still own a fence here; those of the reader were
            // collected and deleted by ReleaseSplitFramebuffers above.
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
        // Needs no GL, so it stands outside the surface check. The font atlas that m_font belongs
        // to goes with the context.
        ImGui::DestroyContext(m_imgui);
    }
}

// A surface without a drawable of its own is drawn at the size given to Init.
ScreenSize GlesRenderer::Size() const {
    const std::optional<ScreenSize> drawable = m_surface->DrawableSize();
    return drawable ? *drawable : m_requestedSize;
}

void GlesRenderer::Finish() {
    m_surface->MakeCurrent();
    glFinish();
}

// Lets the limit be set below the driver's, never above it and never under 1. It holds for later
// uploads; textures already on the GPU keep their size. It does not make the context current
// itself.
void GlesRenderer::SetMaxTextureSize(int pixels) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    m_maxTextureSize = std::clamp(pixels, 1, static_cast<int>(limit));
}

// Costs one comparison while the size is unchanged. On a change it gives the same renderbuffers
// new storage, which loses the last frame's picture.
void GlesRenderer::EnsureFramebuffer(ScreenSize size) {
    // A minimised window can report a size of 0, and a framebuffer of that size would not be
    // complete.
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
    // The split framebuffers use this depth buffer too; after a new size EnsureSplitFramebuffers
    // notices the mismatch and rebuilds them around it.
    glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size.width, size.height);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    m_framebufferSize = size;
}

namespace {

// The sampler's modes on the bound texture. Without mip levels (a compressed upload has only its
// picture) a mipmap filter would leave the texture incomplete, which samples black: its base filter
// stands in.
void ApplySampler(const TextureSampler& sampler, bool hasMipmaps) {
    const auto wrap = [](TextureWrap mode) -> GLint {
        switch (mode) {
            case TextureWrap::Repeat:
                return GL_REPEAT;
            case TextureWrap::MirroredRepeat:
                return GL_MIRRORED_REPEAT;
            case TextureWrap::ClampToEdge:
                break;
        }
        return GL_CLAMP_TO_EDGE;
    };
    const auto filter = [hasMipmaps](TextureFilter mode) -> GLint {
        switch (mode) {
            case TextureFilter::Nearest:
                return GL_NEAREST;
            case TextureFilter::Linear:
                return GL_LINEAR;
            case TextureFilter::NearestMipmapNearest:
                return hasMipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
            case TextureFilter::LinearMipmapNearest:
                return hasMipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
            case TextureFilter::NearestMipmapLinear:
                return hasMipmaps ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST;
            case TextureFilter::LinearMipmapLinear:
                return hasMipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        }
        return GL_LINEAR;
    };
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(sampler.minFilter));
    // GL knows only nearest and linear for magnification, so the mipmap modes end up as linear.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    sampler.magFilter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(sampler.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(sampler.wrapT));
}

}  // namespace

// Replaces the contents of texture `name` and leaves it bound. DXT1 goes up as it is where the
// driver takes it and the size fits; otherwise the picture is decoded, shrunk to the limit if
// needed, and given mip levels if its sampler uses them.
void GlesRenderer::Upload(const Texture& texture, unsigned name) {
    ++m_stats.textureUploads;
    glBindTexture(GL_TEXTURE_2D, name);
    // Row 0 of the picture goes first, so texture coordinate v = 0 is the picture's top row: the
    // orientation of glTF's coordinates, and of the planes' and the camera picture's.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const Image& image = texture.image;
    const bool fits = image.width <= m_maxTextureSize && image.height <= m_maxTextureSize;
    if (image.format == PixelFormat::Dxt1 && m_dxt1 && fits) {
        const auto blocks = static_cast<std::size_t>((image.width + 3) / 4) *
                            static_cast<std::size_t>((image.height + 3) / 4);
        // DXT1 data that is too short goes on to DecodeDxt1 instead, which returns a transparent
        // black picture of the full size.
        if (image.pixels.size() >= blocks * 8) {
            ApplySampler(texture.sampler, false);
            glCompressedTexImage2D(GL_TEXTURE_2D, 0, kDxt1Format, image.width, image.height, 0,
                                   static_cast<GLsizei>(blocks * 8), image.pixels.data());
            return;
        }
    }
    Image rgba = image.format == PixelFormat::Dxt1 ? DecodeDxt1(image) : image;
    // Uploading this would make the driver read past the end of the pixels, so a single texel
    // takes the picture's place.
    if (rgba.pixels.size() < static_cast<std::size_t>(rgba.width) * rgba.height * 4) {
        ApplySampler(texture.sampler, false);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        return;
    }
    if (!fits) {
        rgba = FitWithin(rgba, m_maxTextureSize);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba.width, rgba.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.pixels.data());
    const bool mipmaps = texture.sampler.UsesMipmaps();
    if (mipmaps) {
        // The levels are made from level 0, so this has to follow the upload, and the sampler is
        // told whether they exist.
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    ApplySampler(texture.sampler, mipmaps);
}

// Returns the GL name for a texture and uploads it first if it is new or its revision has moved
// on. The cache owns the name. An upload changes the bound texture, so callers bind the result
// afterwards.
unsigned GlesRenderer::TextureFor(const std::shared_ptr<const Texture>& texture) {
    if (texture == nullptr || texture->image.empty()) {
        return m_whiteTexture;
    }
    GpuTexture& entry = m_textures[texture.get()];
    // The key is an address, which a new texture can inherit from a destroyed one. The weak
    // pointer tells them apart without keeping the texture alive; a mismatch reuses the GL name
    // but uploads again.
    const bool sameOwner = !entry.owner.expired() && entry.owner.lock() == texture;
    if (entry.name == 0) {
        glGenTextures(1, &entry.name);
    }
    if (!sameOwner || entry.revision != texture->revision) {
        Upload(*texture, entry.name);
        entry.revision = texture->revision;
        entry.owner = texture;
    }
    return entry.name;
}

// Does the upload ahead of the frame that needs it, so that frame does not pay for it. The caller
// must keep the texture alive: the next RenderFrame drops entries whose owner has gone.
void GlesRenderer::PrepareTexture(const std::shared_ptr<const Texture>& texture) {
    if (texture == nullptr || texture->image.empty()) {
        return;
    }
    m_surface->MakeCurrent();
    TextureFor(texture);
}

// True only when TextureFor would return without uploading. It makes no GL call, so the context
// need not be current.
bool GlesRenderer::HasTexture(const Texture& texture) const {
    const auto entry = m_textures.find(&texture);
    return entry != m_textures.end() && entry->second.name != 0 &&
           entry->second.owner.lock().get() == &texture && entry->second.revision == texture.revision;
}

// Runs after the frame's last draw. Only textures that nobody holds any more go; one that is alive
// but not drawn stays on the GPU.
void GlesRenderer::ReleaseUnusedTextures() {
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        if (it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.name);
            it = m_textures.erase(it);
        } else {
            ++it;
        }
    }
}

// Fills the view with the camera picture. Its depth test is off, so it leaves no depth behind and
// the meshes are drawn over it.
void GlesRenderer::DrawBackground() {
    if (m_list.background == nullptr || m_list.background->image.empty()) {
        return;
    }
    const glm::vec4& uv = m_list.backgroundUv;
    // The corners are already in clip coordinates, which is why the matrix below is the identity.
    // backgroundUv holds left, top, right and bottom. The triangles run clockwise, so face culling
    // must be off here; DrawMeshes switches it off again when it ends.
    const std::array<DrawVertex, 4> quad{
        DrawVertex{{-1, 1, 0}, {0, 0, 1}, {uv.x, uv.y}}, DrawVertex{{1, 1, 0}, {0, 0, 1}, {uv.z, uv.y}},
        DrawVertex{{1, -1, 0}, {0, 0, 1}, {uv.z, uv.w}}, DrawVertex{{-1, -1, 0}, {0, 0, 1}, {uv.x, uv.w}}};
    const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
    const Uniforms u = UniformsOf(m_program);
    glBindTexture(GL_TEXTURE_2D, TextureFor(m_list.background));
    glUniformMatrix4fv(u.mvp, 1, GL_FALSE, glm::value_ptr(glm::mat4(1.0F)));
    glUniform4f(u.color, 1, 1, 1, 1);
    glUniform1i(u.blend, 0);
    glUniform1i(u.lit, 0);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad.data(), GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices.data(), GL_STREAM_DRAW);
    SetMeshAttributes();
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
}

void GlesRenderer::DrawMeshes() {
    if (m_list.meshes.empty()) {
        return;
    }
    const Uniforms u = UniformsOf(m_program);
    glEnable(GL_DEPTH_TEST);
    // At equal depth the later mesh wins, so of two meshes in one plane the one further down the
    // list is seen.
    glDepthFunc(GL_LEQUAL);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Opaque first, then the transparent ones over them without writing depth.
    for (int pass = 0; pass < 2; ++pass) {
        for (const MeshDraw& draw : m_list.meshes) {
            const bool transparent = draw.blend != BlendMode::Opaque;
            // Each mesh is drawn in just one of the passes. Within a pass the list's order is
            // kept; transparent meshes are not sorted by distance here.
            if (draw.mesh == nullptr || draw.mesh->indices.empty() || transparent != (pass == 1)) {
                continue;
            }
            if (transparent) {
                glEnable(GL_BLEND);
                // The alpha channel has factors of its own so that an opaque view stays opaque: a
                // source alpha of 0.25 over 1 gives 0.25 + 0.75 = 1. With the colour's factors it
                // would give 0.0625 + 0.75 and leave holes in read-backs.
                glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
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
            // There is no separate view matrix, so `model` must already lead into view space. The
            // shader's light relies on that too when it takes the normal's z as the direction
            // towards the viewer.
            const glm::mat4 mvp = m_list.projection * draw.model;
            // The inverse transpose keeps normals at right angles to their surfaces under uneven
            // scaling. It needs a model matrix that can be inverted.
            const glm::mat3 normals = glm::transpose(glm::inverse(glm::mat3(draw.model)));
            glBindTexture(GL_TEXTURE_2D, TextureFor(draw.texture));
            glUniformMatrix4fv(u.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
            glUniformMatrix3fv(u.normalMatrix, 1, GL_FALSE, glm::value_ptr(normals));
            glUniform4fv(u.color, 1, glm::value_ptr(draw.color));
            glUniform1i(u.blend, static_cast<int>(draw.blend));
            glUniform1i(u.lit, draw.lit ? 1 : 0);
            // New storage for each mesh: the driver can set the old contents aside until earlier
            // draws are done with them, instead of waiting.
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
    // Clearing depth obeys this mask. If a transparent mesh came last and it stayed off, the next
    // frame's depth clear would do nothing.
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

// Uses ImGui only to turn rectangles, pictures and text into triangles, then draws them with this
// renderer's program. There are no windows and no input; everything goes into the background draw
// list in the list's order.
void GlesRenderer::DrawUi(ScreenSize size) {
    if (m_list.ui.empty()) {
        return;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(size.width), static_cast<float>(size.height));
    // ImGui insists on a positive time step. Nothing here is animated, so a constant will do.
    io.DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (const UiDraw& draw : m_list.ui) {
        if (draw.clipped) {
            // The last argument cuts the rectangle down to the clip already in force, so a draw
            // cannot reach outside the frame.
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
                const char* begin = draw.text.data();
                const char* end = begin + draw.text.size();
                // ImGui takes a wrap width of 0 as no wrapping at all, so an empty rectangle wraps
                // at one pixel instead.
                const float wrap = std::max(draw.rect.width, 1.0F);
                const ImVec2 extent = m_font->CalcTextSizeA(draw.textSize, FLT_MAX, wrap, begin, end);
                // Centred vertically: text 24 high in a rectangle of 40 starts 8 down. Text taller
                // than its rectangle starts at the top edge rather than above it.
                ImVec2 at(draw.rect.x, draw.rect.y + std::max(0.0F, (draw.rect.height - extent.y) * 0.5F));
                if (draw.align == TextAlign::Centre) {
                    // Moves the block of text as a whole; shorter lines inside it stay aligned to
                    // the block's left edge.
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
    // Belongs to the ImGui context and is valid until its next NewFrame, so it is drawn before
    // this function returns.
    const ImDrawData* data = ImGui::GetDrawData();

    const Uniforms u = UniformsOf(m_program);
    // Column by column: pixels with y pointing down become clip coordinates with y pointing up. At
    // 800x600 the point (400, 150) maps to 2 * 400 / 800 - 1 = 0 and 1 - 2 * 150 / 600 = 0.5.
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
        // ImGui's vertices carry no normal. With the array off, the shader gets the constant set
        // on the next line.
        glDisableVertexAttribArray(1);
        glVertexAttrib3f(1, 0, 0, 1);
        glEnableVertexAttribArray(2);
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
        // Four bytes per colour, normalised to 0 to 1, which undoes PackColour.
        glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
        for (const ImDrawCmd& command : commands->CmdBuffer) {
            const ImVec4 clip = command.ClipRect;
            // An empty clip shows nothing, and glScissor rejects a negative width or height.
            if (clip.z <= clip.x || clip.w <= clip.y) {
                continue;
            }
            // GL counts scissor rows from the bottom: with a height of 600, a clip from 100 to 250
            // starts at 350 and is 150 high.
            glScissor(static_cast<GLint>(clip.x), static_cast<GLint>(size.height - clip.w),
                      static_cast<GLsizei>(clip.z - clip.x), static_cast<GLsizei>(clip.w - clip.y));
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(command.GetTexID())));
            // ImGui leaves the vertex offset at 0 unless a backend declares support for it, which
            // this one does not, so only the index offset is applied.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount),
                           sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(command.IdxOffset * sizeof(ImDrawIdx)));
        }
    }
    // Clears and blits obey the scissor as well, so left on it would confine the next frame's
    // clear to the last clip rectangle.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    ImGui::SetCurrentContext(previous);
}

// Only queues the request. The next RenderFrame starts the copy, and the handler runs at the start
// of a later one, inside RenderFrame, with the pixels or an error.
void GlesRenderer::RequestArViewReadback(ScreenSize size, ReadbackHandler onPixels) {
    m_readbacks->requested.emplace_back(size, std::move(onPixels));
}

ScreenSize GlesRenderer::PreferredReadbackSize(ScreenSize wanted) const {
    // A CPU rasteriser's scaling pass costs several times what the recorder's scaler does, and reading the
    // frame as it is needs no pass at all.
    if (m_cpuRasteriser && m_readbacks->reverseRows != 0) {
        return m_drawn ? m_framebufferSize : Size();
    }
    return wanted;
}

// Takes over the vector whatever its size; memory beyond the limit is freed on return. Memory
// without capacity could never serve a request and is not kept.
void GlesRenderer::ReuseReadbackMemory(std::vector<std::uint8_t> pixels) {
    if (m_readbacks->spare.size() < kMaxSpareReadbackMemory && pixels.capacity() > 0) {
        m_readbacks->spare.push_back(std::move(pixels));
    }
}

bool GlesRenderer::SplitsFrame() const {
    // A CPU rasteriser would make the read-back wait for the AR view to be drawn; drawn apart from the UI,
    // the AR view can be copied by the reader once the driver has drawn it, off the main loop. A window
    // shows the frame at once, so it keeps one framebuffer.
    const Readbacks& r = *m_readbacks;
    if (!m_cpuRasteriser || r.reverseRows == 0 || r.noReader || r.requested.empty() ||
        m_surface->DrawableSize()) {
        return false;
    }
    // The reader copies layers one to one, so a single request for another size keeps the frame
    // whole. It compares with m_framebufferSize, so EnsureFramebuffer must have run for this
    // frame.
    return std::all_of(r.requested.begin(), r.requested.end(), [this](const auto& request) {
        const ScreenSize asked = request.first;
        return (asked.width <= 0 || asked.height <= 0) || asked == m_framebufferSize;
    });
}

// Makes the split framebuffers and their reader, or keeps those that still match the framebuffer's
// size. False means this frame has to be drawn whole.
bool GlesRenderer::EnsureSplitFramebuffers() {
    Readbacks& r = *m_readbacks;
    if (r.uiFramebuffer != 0 && r.splitSize == m_framebufferSize) {
        return true;
    }
    // A new size: the reader's framebuffers over the old renderbuffers go with it.
    ReleaseSplitFramebuffers();
    if (std::unique_ptr<GlSharedContext> context = m_surface->MakeSharedContext()) {
        r.reader = LayerReader::Start(std::move(context));
    }
    if (!r.reader) {
        // Remembered for good: SplitsFrame answers no from now on, and the attempt is not repeated
        // each frame.
        r.noReader = true;
        return false;
    }
    glGenFramebuffers(2, r.arFramebuffers.data());
    glGenRenderbuffers(2, r.arColours.data());
    glGenFramebuffers(1, &r.uiFramebuffer);
    glGenRenderbuffers(1, &r.uiColour);
    for (std::size_t layer = 0; layer < r.arFramebuffers.size(); ++layer) {
        glBindRenderbuffer(GL_RENDERBUFFER, r.arColours[layer]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, m_framebufferSize.width, m_framebufferSize.height);
        glBindFramebuffer(GL_FRAMEBUFFER, r.arFramebuffers[layer]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r.arColours[layer]);
        // One depth buffer serves both layers, because they are drawn in different frames and each
        // frame clears it first. The UI is drawn without a depth test and gets none.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, r.uiColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, m_framebufferSize.width, m_framebufferSize.height);
    glBindFramebuffer(GL_FRAMEBUFFER, r.uiFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r.uiColour);
    r.splitSize = m_framebufferSize;
    return true;
}

// Lets the reader go first and the renderbuffers it copies from after it. It can be called with
// nothing made yet, since GL ignores the name 0.
void GlesRenderer::ReleaseSplitFramebuffers() {
    Readbacks& r = *m_readbacks;
    if (r.reader) {
        // Its copies are normally long done; their pixels are still handed over.
        r.reader->WaitFor(r.jobsPosted);
        CollectReaderCopies();
        // The reader's count ends with it, so it is added to the running total first; the reset
        // then joins the thread.
        r.read += r.reader->ReadingTime();
        r.reader.reset();
    }
    glDeleteRenderbuffers(2, r.arColours.data());
    glDeleteFramebuffers(2, r.arFramebuffers.data());
    glDeleteRenderbuffers(1, &r.uiColour);
    glDeleteFramebuffers(1, &r.uiFramebuffer);
    // Cleared so that another call deletes nothing and EnsureSplitFramebuffers sees that there is
    // nothing to keep.
    r.arColours = {};
    r.arFramebuffers = {};
    r.uiColour = r.uiFramebuffer = 0;
    r.splitSize = {};
}

// Moves what the reader has finished into the matching copies of the queue. Handlers are not
// called here; DeliverFinishedReadbacks does that in order.
void GlesRenderer::CollectReaderCopies() {
    Readbacks& r = *m_readbacks;
    if (!r.reader) {
        return;
    }
    // The copies of the frames before the last are done by now at any steady frame rate; so is the one of
    // the layer this frame draws into again.
    const auto began = std::chrono::steady_clock::now();
    // With one job per frame, frame 3 waits for job 1 and frame 4 for job 2: the copy before last,
    // whose layer is now drawn again. Only real waits are counted and timed.
    if (r.reader->WaitFor(r.jobsPostedAtLastFrame)) {
        ++r.readerWaits;
        r.starting += std::chrono::steady_clock::now() - began;
    }
    r.jobsPostedAtLastFrame = r.jobsPosted;
    for (LayerReader::Job& job : r.reader->TakeFinished()) {
        glDeleteSync(job.fence);
        const auto copy =
            std::find_if(r.inFlight.begin(), r.inFlight.end(),
                         [&job](const Readbacks::Copy& candidate) { return candidate.job == job.id; });
        if (copy == r.inFlight.end()) {
            continue;
        }
        // A job of 0 tells DeliverFinishedReadbacks that the copy is ready; until then it stops
        // there and keeps the copy queued.
        copy->job = 0;
        copy->fence = nullptr;
        if (job.read) {
            copy->image = Image{job.size.width, job.size.height, PixelFormat::Rgba8, std::move(job.pixels)};
        } else {
            copy->error = "the AR view could not be read back";
            ReuseReadbackMemory(std::move(job.pixels));
        }
    }
}

// Must run between the meshes and the UI, so that the copies show the AR view alone. Requests
// become entries in the queue even if they fail at once, so answers keep the order of asking.
void GlesRenderer::StartReadbacks(bool split) {
    Readbacks& r = *m_readbacks;
    if (r.requested.empty()) {
        if (!r.spare.empty() && ++r.framesWithoutRequests > kFramesToKeepSpareMemory) {
            r.spare.clear();
        }
        return;
    }
    r.framesWithoutRequests = 0;
    const auto began = std::chrono::steady_clock::now();
    // Emptied up front: each request is dealt with in this frame, and later ones belong to the
    // next.
    const auto requested = std::exchange(r.requested, {});
    // Marks where this frame's copies start. Earlier entries of the same size hold an older
    // picture and must not answer a new request.
    const std::size_t firstOfFrame = r.inFlight.size();
    bool started = false;
    for (const auto& [asked, handler] : requested) {
        const ScreenSize size = asked.width > 0 && asked.height > 0 ? asked : m_framebufferSize;
        // Asked twice at one size in a row: one copy answers both.
        if (r.inFlight.size() > firstOfFrame && r.inFlight.back().size == size) {
            r.inFlight.back().handlers.push_back(handler);
            continue;
        }
        Readbacks::Copy& copy = r.inFlight.emplace_back();
        copy.size = size;
        copy.handlers.push_back(handler);
        // The new copy is already counted, so with a limit of 4 the fifth is refused. Copies that
        // failed but are not delivered yet count too.
        if (r.inFlight.size() > kMaxReadbacksInFlight) {
            copy.error = "the GPU has not finished the earlier read-backs";
            continue;
        }
        if (size.width > r.maxSize || size.height > r.maxSize) {
            copy.error = "the read-back size is over the GPU's limit";
            continue;
        }
        // In a split frame the requests all come to one size and have merged into a single copy.
        // It is only marked here and posted below.
        if (split) {
            copy.fromArLayer = true;
            continue;
        }
        // The AR view is opaque (the frame is cleared opaque and every blend keeps it so), so the pixels
        // need no alpha pass.
        const bool straight = size == m_framebufferSize && r.reverseRows != 0;
        if (m_cpuRasteriser) {
            // Its copies wait for the frame so far to be drawn; finishing that first only tells the two
            // apart.
            const auto drawingBegan = std::chrono::steady_clock::now();
            glFinish();
            r.drawing += std::chrono::steady_clock::now() - drawingBegan;
        }
        if (straight) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
            glPixelStorei(r.reverseRows, GL_TRUE);
        } else {
            if (r.framebuffer == 0) {
                glGenFramebuffers(1, &r.framebuffer);
                glGenRenderbuffers(1, &r.colour);
            }
            if (r.size != size) {
                glBindRenderbuffer(GL_RENDERBUFFER, r.colour);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width, size.height);
                glBindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r.colour);
                r.size = size;
            }
            // Scaled and turned upside down on the way, so that rows come back top first.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.framebuffer);
            // Swapping the target's top and bottom turns the picture over. At equal size each
            // pixel maps to one pixel, so no filtering is wanted.
            glBlitFramebuffer(0, 0, m_framebufferSize.width, m_framebufferSize.height, 0, size.height,
                              size.width, 0, GL_COLOR_BUFFER_BIT,
                              size == m_framebufferSize ? GL_NEAREST : GL_LINEAR);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, r.framebuffer);
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const auto bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
        if (m_cpuRasteriser) {
            // Its copies finish inside the call whatever the destination: straight into the image.
            Image image{size.width, size.height, PixelFormat::Rgba8, r.Memory(bytes)};
            glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
            copy.image = std::move(image);
        } else {
            if (r.freeBuffers.empty()) {
                glGenBuffers(1, &copy.buffer);
            } else {
                copy.buffer = r.freeBuffers.back();
                r.freeBuffers.pop_back();
            }
            glBindBuffer(GL_PIXEL_PACK_BUFFER, copy.buffer);
            glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
            // With a pixel buffer bound the last argument is an offset into it, not an address.
            // The call can return before the copy is done, so the fence below tells when it is.
            glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // Left bound, it would make later reads into ordinary memory, as in ReadScreenPixels,
            // treat their address as an offset.
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        if (straight) {
            // ReadScreenPixels reads on this context too and turns the rows over itself; left on,
            // the switch would reverse them twice.
            glPixelStorei(r.reverseRows, GL_FALSE);
        }
        // Takes in errors left over from earlier calls on this context as well. The buffer goes
        // back for reuse, and the copy stays queued with its error.
        if (glGetError() != GL_NO_ERROR) {
            if (copy.buffer != 0) {
                r.freeBuffers.push_back(std::exchange(copy.buffer, 0));
            }
            copy.image.reset();
            copy.error = "the AR view could not be read back";
            continue;
        }
        if (copy.buffer != 0) {
            copy.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            started = true;
        }
    }
    for (Readbacks::Copy& copy : r.inFlight) {
        // The mark is cleared as it is read, so the next frame does not post the same copy again.
        if (!std::exchange(copy.fromArLayer, false)) {
            continue;
        }
        LayerReader::Job job;
        job.id = copy.job = ++r.jobsPosted;
        // Made after the AR view's draws, so it passes only once the layer is complete.
        job.fence = copy.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        job.renderbuffer = r.arColours[static_cast<std::size_t>(r.arLayer)];
        job.size = copy.size;
        job.reverseRows = r.reverseRows;
        // Sized by the reader: filling 10 MB is no work for the main loop.
        job.pixels = r.Spare(static_cast<std::size_t>(copy.size.width) * copy.size.height * 4);
        r.reader->Post(std::move(job));
        started = true;
    }
    if (started) {
        // The fences must reach the GPU for the reader or a later frame to see them pass; a CPU rasteriser
        // draws the AR view from here on while the UI is drawn.
        glFlush();
    }
    // The blit and the direct read leave other framebuffers bound, and DrawUi draws into whatever
    // is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glViewport(0, 0, m_framebufferSize.width, m_framebufferSize.height);
    r.starting += std::chrono::steady_clock::now() - began;
}

void GlesRenderer::DeliverFinishedReadbacks() {
    Readbacks& r = *m_readbacks;
    if (r.inFlight.empty()) {
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    struct Account {
        std::chrono::steady_clock::duration& spent;
        std::chrono::steady_clock::time_point began;
        // Adds the elapsed time on each way out of the function, the early returns included.
        ~Account() { spent += std::chrono::steady_clock::now() - began; }
    } account{r.delivering, began};
    // In the order asked: a copy still running holds back those after it.
    while (!r.inFlight.empty()) {
        Readbacks::Copy& front = r.inFlight.front();
        // Starts as the error, and stays so unless a picture replaces it below.
        Result<Image> pixels = Error{front.error};
        if (front.job != 0) {
            return;
        }
        if (front.image) {
            pixels = std::move(*front.image);
        } else if (front.buffer != 0) {
            // A timeout of 0 only asks. If the GPU is not done, the copy stays at the front with
            // its fence and is asked again next frame.
            const GLenum state = glClientWaitSync(front.fence, 0, 0);
            if (state == GL_TIMEOUT_EXPIRED) {
                return;
            }
            glDeleteSync(front.fence);
            const auto bytes = static_cast<std::size_t>(front.size.width) * front.size.height * 4;
            glBindBuffer(GL_PIXEL_PACK_BUFFER, front.buffer);
            // After a failed wait the buffer's contents cannot be relied on, so it is not mapped
            // and the handlers get an error.
            const void* mapped = state == GL_WAIT_FAILED
                                     ? nullptr
                                     : glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0,
                                                        static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
            if (mapped != nullptr) {
                const auto* begin = static_cast<const std::uint8_t*>(mapped);
                Image image{front.size.width, front.size.height, PixelFormat::Rgba8, r.Memory(bytes)};
                std::memcpy(image.pixels.data(), begin, bytes);
                pixels = std::move(image);
                glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            } else {
                pixels = Error{"the AR view could not be read back"};
            }
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            r.freeBuffers.push_back(front.buffer);
        }
        // Moved out before the entry is removed, since `front` refers into the queue. By the time
        // handlers run the entry is gone, and requests they make go to `requested`, not into this
        // loop.
        std::vector<ReadbackHandler> handlers = std::move(front.handlers);
        r.inFlight.pop_front();
        for (std::size_t i = 0; i < handlers.size(); ++i) {
            // Each handler but the last gets a copy of the picture and the last gets the original,
            // so a single handler costs no copying.
            handlers[i](i + 1 < handlers.size() ? Result<Image>(pixels) : std::move(pixels));
        }
    }
}

// The order at the top matters: finished reader copies are collected first, which lets them be
// delivered in the same frame and frees the layer about to be drawn. The framebuffer gets its size
// before the split is decided.
void GlesRenderer::RenderFrame() {
    m_surface->MakeCurrent();
    CollectReaderCopies();
    DeliverFinishedReadbacks();
    const ScreenSize size = Size();
    EnsureFramebuffer(size);
    Readbacks& r = *m_readbacks;
    const bool split = SplitsFrame() && EnsureSplitFramebuffers();
    if (split) {
        r.framesSinceSplit = 0;
        // The layers take turns only over split frames, so the reader may still be copying the
        // other one.
        r.arLayer = 1 - r.arLayer;
    } else if (r.uiFramebuffer != 0 && ++r.framesSinceSplit > kFramesToKeepSpareMemory) {
        ReleaseSplitFramebuffers();
    }
    glBindFramebuffer(GL_FRAMEBUFFER,
                      split ? r.arFramebuffers[static_cast<std::size_t>(r.arLayer)] : m_framebuffer);
    glViewport(0, 0, m_framebufferSize.width, m_framebufferSize.height);
    // Opaque whatever the list asks: the screen shows no alpha, and an opaque AR view reads back as it is.
    glClearColor(m_list.clearColor.r, m_list.clearColor.g, m_list.clearColor.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(m_program);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // The index buffer's binding is stored in the vertex array, so the vertex array is bound
    // before it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(UniformsOf(m_program).texture, 0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    DrawBackground();
    DrawMeshes();
    StartReadbacks(split);
    if (split) {
        // Transparent where the UI draws nothing; its blend leaves the colours premultiplied by coverage,
        // ready to lay over the AR view.
        glBindFramebuffer(GL_FRAMEBUFFER, m_readbacks->uiFramebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    DrawUi(m_framebufferSize);
    ReleaseUnusedTextures();
    // In a split frame m_framebuffer was not drawn into; frames split only on surfaces without a
    // drawable, so no window would show it.
    m_surface->Present(m_framebuffer, m_framebufferSize);
    ++m_stats.framesDrawn;
    m_drawn = true;
    m_readbacks->lastFrameSplit = split;
}

bool GlesRenderer::LastFrameSplit() const {
    return m_readbacks->lastFrameSplit;
}

// Reads the last frame with its UI, top row first and opaque. It waits for the drawing to finish,
// unlike the queued read-backs, and returns an error if GL reports one.
Result<Image> GlesRenderer::ReadScreenPixels() {
    m_surface->MakeCurrent();
    // After a frame its own size is kept: taking a changed surface size here would replace the
    // storage and lose the picture to be read.
    EnsureFramebuffer(m_drawn ? m_framebufferSize : Size());
    const ScreenSize size = m_framebufferSize;
    Image image{size.width, size.height, PixelFormat::Rgba8, {}};
    image.pixels.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    const Readbacks& r = *m_readbacks;
    const bool split = m_drawn && r.lastFrameSplit;
    if (split && r.reader) {
        // The rasteriser does not take one layer read in two contexts at once.
        r.reader->WaitFor(r.jobsPosted);
    }
    glBindFramebuffer(GL_FRAMEBUFFER,
                      split ? r.arFramebuffers[static_cast<std::size_t>(r.arLayer)] : m_framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    if (split) {
        // The screen is the UI laid over the AR view ("over" with premultiplied colours).
        std::vector<std::uint8_t> ui(image.pixels.size());
        glBindFramebuffer(GL_FRAMEBUFFER, r.uiFramebuffer);
        glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, ui.data());
        for (std::size_t i = 0; i < ui.size(); i += 4) {
            const unsigned uncovered = 255U - ui[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                // The UI's colours are already multiplied by coverage, so only the AR view is
                // weighted. An AR value of 200 under a UI value of 50 with alpha 64 gives 50 +
                // (200 * 191 + 127) / 255 = 200; the 127 rounds to nearest.
                const unsigned value = ui[i + c] + (image.pixels[i + c] * uncovered + 127U) / 255U;
                // Rounding in the blend can push the sum just over 255, which would wrap round to
                // a dark pixel.
                image.pixels[i + c] = static_cast<std::uint8_t>(std::min(value, 255U));
            }
        }
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    }
    if (glGetError() != GL_NO_ERROR) {
        return Error{"the screen could not be read back"};
    }
    // GL's rows run bottom to top.
    const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
    std::vector<std::uint8_t> row(stride);
    // Swaps rows from both ends towards the middle; with an odd height the middle row stays where
    // it is.
    for (int y = 0; y < size.height / 2; ++y) {
        std::uint8_t* top = &image.pixels[static_cast<std::size_t>(y) * stride];
        std::uint8_t* bottom = &image.pixels[static_cast<std::size_t>(size.height - 1 - y) * stride];
        std::memcpy(row.data(), top, stride);
        std::memcpy(top, bottom, stride);
        std::memcpy(bottom, row.data(), stride);
    }
    for (std::size_t alpha = 3; alpha < image.pixels.size(); alpha += 4) {
        image.pixels[alpha] = 0xFF;
    }
    return image;
}

}  // namespace sheetlens
