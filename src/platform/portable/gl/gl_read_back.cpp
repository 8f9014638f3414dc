#include "platform/portable/gl/gl_read_back.h"

// GlesRenderer's read-back half: the AR view copied between the AR content and the UI (straight, scaled
// by a blit, or from an AR layer by the reader thread), handed over in the order asked once finished,
// and the screen read back whole.
//
//   GlLayerReader                  the reader thread on a shared context, one copy per AR layer
//   GlReadBack                     spare memory, the reader let go with the state
//   Requests and split frames      RequestArViewReadback ... ReleaseSplitFramebuffers
//   Copies                         CollectReaderCopies, StartReadbacks, DeliverReadbacks,
//                                  DeliverFinishedReadbacks
//   The screen                     ReadScreenPixels

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace sheetlens {

namespace {

// How long the layers' reader waits for the driver to draw a layer before it gives the copy up.
constexpr GLuint64 kLayerFenceTimeoutNs = 5'000'000'000;

}  // namespace

// Copies AR layers on a thread of its own, on a context in the renderer's share group. Each copy first waits
// for the fence set after the layer was drawn: a CPU rasteriser draws it only after the flush, and reads in
// another context do not wait for that on their own.
class GlLayerReader {
  public:
    struct Job {
        std::uint64_t id = 0;
        GLsync fence = nullptr;
        unsigned renderbuffer = 0;
        ScreenSize size;
        GLenum reverseRows = 0;
        std::vector<std::uint8_t> pixels;
        bool read = false;
    };

    // A running reader, or none when the context cannot be made current on its thread.
    static std::unique_ptr<GlLayerReader> Start(std::unique_ptr<GlSharedContext> context) {
        std::unique_ptr<GlLayerReader> reader(new GlLayerReader(std::move(context)));
        std::unique_lock lock(reader->m_mutex);
        reader->m_thread = std::thread(&GlLayerReader::Run, reader.get());
        reader->m_changed.wait(lock, [&reader] { return reader->m_state != State::Starting; });
        const bool running = reader->m_state == State::Running;
        lock.unlock();
        return running ? std::move(reader) : nullptr;
    }

    ~GlLayerReader() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    GlLayerReader(const GlLayerReader&) = delete;
    GlLayerReader& operator=(const GlLayerReader&) = delete;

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
        if (m_done >= id) {
            return false;
        }
        m_changed.wait(lock, [this, id] { return m_done >= id; });
        return true;
    }

    bool Done(std::uint64_t id) const {
        const std::lock_guard lock(m_mutex);
        return m_done >= id;
    }

    // The copies done since the last call, in the order posted.
    std::vector<Job> TakeFinished() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_finished, {});
    }

    std::chrono::steady_clock::duration ReadingTime() const {
        const std::lock_guard lock(m_mutex);
        return m_reading;
    }

  private:
    enum class State { Starting, Running, Failed };

    explicit GlLayerReader(std::unique_ptr<GlSharedContext> context) : m_context(std::move(context)) {}

    void Run() {
#if !defined(__EMSCRIPTEN__)  // the web's threads have no names
        pthread_setname_np(pthread_self(), GlesRenderer::kReaderThreadName);
#endif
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
            if (m_stop) {
                break;
            }
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const auto reading = Read(job, framebuffers);
            lock.lock();
            m_reading += reading;
            m_done = job.id;
            m_finished.push_back(std::move(job));
            m_changed.notify_all();
        }
        lock.unlock();
        for (const auto& [renderbuffer, framebuffer] : framebuffers) {
            glDeleteFramebuffers(1, &framebuffer);
        }
        m_context->Release();
    }

    static std::chrono::steady_clock::duration Read(Job& job,
                                                    std::unordered_map<unsigned, GLuint>& framebuffers) {
        const GLenum waited = glClientWaitSync(job.fence, 0, kLayerFenceTimeoutNs);
        if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) {
            return {};
        }
        const auto began = std::chrono::steady_clock::now();
        job.pixels.resize(static_cast<std::size_t>(job.size.width) * job.size.height * 4);
        GLuint& framebuffer = framebuffers[job.renderbuffer];
        if (framebuffer == 0) {
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      job.renderbuffer);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glPixelStorei(job.reverseRows, GL_TRUE);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, job.size.width, job.size.height, GL_RGBA, GL_UNSIGNED_BYTE, job.pixels.data());
        job.read = glGetError() == GL_NO_ERROR;
        return std::chrono::steady_clock::now() - began;
    }

    std::unique_ptr<GlSharedContext> m_context;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Starting;
    bool m_stop = false;
    std::deque<Job> m_queue;
    std::vector<Job> m_finished;
    std::uint64_t m_done = 0;
    std::chrono::steady_clock::duration m_reading{};
};

GlReadBack::GlReadBack() = default;
GlReadBack::~GlReadBack() = default;

GlesRenderer::ReadbackTimes GlesRenderer::ReadbackTime() const {
    using Ms = std::chrono::duration<double, std::milli>;
    const GlReadBack& r = *m_readbacks;
    // The reader goes with the layers; what it spent stays counted.
    const auto reading =
        r.read + (r.reader ? r.reader->ReadingTime() : std::chrono::steady_clock::duration{});
    return {.startingMs = Ms(r.starting).count(),
            .drawingMs = Ms(r.drawing).count(),
            .deliveringMs = Ms(r.delivering).count(),
            .readingMs = Ms(reading).count(),
            .readerWaits = r.readerWaits,
            .layersAdded = r.layersAdded,
            .flushingMs = Ms(r.flushing).count()};
}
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

void GlesRenderer::ReuseReadbackMemory(std::vector<std::uint8_t> pixels) {
    if (m_readbacks->spare.size() < kMaxSpareReadbackMemory && pixels.capacity() > 0) {
        m_readbacks->spare.push_back(std::move(pixels));
    }
}

bool GlesRenderer::SplitsFrame() const {
    // A CPU rasteriser would make the read-back wait for the AR view to be drawn; drawn apart from the UI,
    // the AR view can be copied by the reader once the driver has drawn it, off the main loop. A window
    // shows the frame at once, so it keeps one framebuffer.
    const GlReadBack& r = *m_readbacks;
    if (!m_cpuRasteriser || r.reverseRows == 0 || r.noReader || r.requested.empty() ||
        m_surface->DrawableSize()) {
        return false;
    }
    return std::all_of(r.requested.begin(), r.requested.end(), [this](const auto& request) {
        const ScreenSize asked = request.first;
        return (asked.width <= 0 || asked.height <= 0) || asked == m_framebufferSize;
    });
}

bool GlesRenderer::EnsureSplitFramebuffers() {
    GlReadBack& r = *m_readbacks;
    if (r.uiFramebuffer != 0 && r.splitSize == m_framebufferSize) {
        return true;
    }
    // A new size: the reader's framebuffers over the old renderbuffers go with it.
    ReleaseSplitFramebuffers();
    if (std::unique_ptr<GlSharedContext> context = m_surface->MakeSharedContext()) {
        r.reader = GlLayerReader::Start(std::move(context));
    }
    if (!r.reader) {
        r.noReader = true;
        return false;
    }
    r.splitSize = m_framebufferSize;
    for (std::size_t layer = 0; layer < kArLayers; ++layer) {
        AddArLayer(layer);
    }
    glGenFramebuffers(1, &r.uiFramebuffer);
    glGenRenderbuffers(1, &r.uiColour);
    glBindRenderbuffer(GL_RENDERBUFFER, r.uiColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, m_framebufferSize.width, m_framebufferSize.height);
    glBindFramebuffer(GL_FRAMEBUFFER, r.uiFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r.uiColour);
    return true;
}

void GlesRenderer::AddArLayer(std::size_t at) {
    GlReadBack& r = *m_readbacks;
    unsigned framebuffer = 0;
    unsigned colour = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, r.splitSize.width, r.splitSize.height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    const auto offset = static_cast<std::ptrdiff_t>(at);
    r.arFramebuffers.insert(r.arFramebuffers.begin() + offset, framebuffer);
    r.arColours.insert(r.arColours.begin() + offset, colour);
    r.arJobs.insert(r.arJobs.begin() + offset, 0);
}

int GlesRenderer::NextArLayer() {
    GlReadBack& r = *m_readbacks;
    const std::size_t next = (static_cast<std::size_t>(r.arLayer) + 1) % r.arColours.size();
    if (r.reader->Done(r.arJobs[next])) {
        return static_cast<int>(next);
    }
    if (r.arColours.size() < kMaxArLayers) {
        // Put before the layer still being read, which stays the one after it in turn: the oldest.
        AddArLayer(next);
        ++r.layersAdded;
        return static_cast<int>(next);
    }
    const auto began = std::chrono::steady_clock::now();
    if (r.reader->WaitFor(r.arJobs[next])) {
        ++r.readerWaits;
    }
    r.starting += std::chrono::steady_clock::now() - began;
    return static_cast<int>(next);
}

void GlesRenderer::ReleaseSplitFramebuffers() {
    GlReadBack& r = *m_readbacks;
    if (r.reader) {
        // Its copies are normally long done; their pixels are still handed over.
        r.reader->WaitFor(r.jobsPosted);
        CollectReaderCopies();
        r.read += r.reader->ReadingTime();
        r.reader.reset();
    }
    // A new reader counts its copies done from none: the old one's must not be waited for.
    r.jobsPostedBefore = {};
    glDeleteRenderbuffers(static_cast<GLsizei>(r.arColours.size()), r.arColours.data());
    glDeleteFramebuffers(static_cast<GLsizei>(r.arFramebuffers.size()), r.arFramebuffers.data());
    glDeleteRenderbuffers(1, &r.uiColour);
    glDeleteFramebuffers(1, &r.uiFramebuffer);
    r.arColours.clear();
    r.arFramebuffers.clear();
    r.arJobs.clear();
    r.arLayer = 0;
    r.uiColour = r.uiFramebuffer = 0;
    r.splitSize = {};
}

void GlesRenderer::CollectReaderCopies(ReaderWait wait) {
    GlReadBack& r = *m_readbacks;
    if (!r.reader) {
        return;
    }
    // The copies of the frames before the last ones are done by now at any steady frame rate; they bound
    // the layers a frame may draw into (NextArLayer waits for the one it takes when there are no more).
    if (wait == ReaderWait::Yes) {
        const auto began = std::chrono::steady_clock::now();
        if (r.reader->WaitFor(r.jobsPostedBefore.back())) {
            ++r.readerWaits;
            r.starting += std::chrono::steady_clock::now() - began;
        }
        std::copy_backward(r.jobsPostedBefore.begin(), r.jobsPostedBefore.end() - 1,
                           r.jobsPostedBefore.end());
        r.jobsPostedBefore.front() = r.jobsPosted;
    }
    for (GlLayerReader::Job& job : r.reader->TakeFinished()) {
        glDeleteSync(job.fence);
        const auto copy =
            std::find_if(r.inFlight.begin(), r.inFlight.end(),
                         [&job](const GlReadBack::Copy& candidate) { return candidate.job == job.id; });
        if (copy == r.inFlight.end()) {
            continue;
        }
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

void GlesRenderer::StartReadbacks(bool split) {
    GlReadBack& r = *m_readbacks;
    if (r.requested.empty()) {
        if (!r.spare.empty() && ++r.framesWithoutRequests > kFramesToKeepSpareMemory) {
            r.spare.clear();
        }
        return;
    }
    r.framesWithoutRequests = 0;
    const auto began = std::chrono::steady_clock::now();
    const auto requested = std::exchange(r.requested, {});
    const std::size_t firstOfFrame = r.inFlight.size();
    bool started = false;
    for (const auto& [asked, handler] : requested) {
        const ScreenSize size = asked.width > 0 && asked.height > 0 ? asked : m_framebufferSize;
        // Asked twice at one size in a row: one copy answers both.
        if (r.inFlight.size() > firstOfFrame && r.inFlight.back().size == size) {
            r.inFlight.back().handlers.push_back(handler);
            continue;
        }
        GlReadBack::Copy& copy = r.inFlight.emplace_back();
        copy.size = size;
        copy.handlers.push_back(handler);
        if (r.inFlight.size() > kMaxReadbacksInFlight) {
            copy.error = "the GPU has not finished the earlier read-backs";
            continue;
        }
        if (size.width > r.maxSize || size.height > r.maxSize) {
            copy.error = "the read-back size is over the GPU's limit";
            continue;
        }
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
            glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        if (straight) {
            glPixelStorei(r.reverseRows, GL_FALSE);
        }
#if defined(__EMSCRIPTEN__)
        // WebGL's getError waits for the GPU process to run every command so far, most of a read-back's cost
        // on the main loop; the copy's errors are read when it is collected, once the GPU is done.
        const bool failed = copy.buffer == 0 && glGetError() != GL_NO_ERROR;
#else
        const bool failed = glGetError() != GL_NO_ERROR;
#endif
        if (failed) {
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
    const auto flushBegan = std::chrono::steady_clock::now();
    for (GlReadBack::Copy& copy : r.inFlight) {
        if (!std::exchange(copy.fromArLayer, false)) {
            continue;
        }
        GlLayerReader::Job job;
        job.id = copy.job = ++r.jobsPosted;
        job.fence = copy.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        job.renderbuffer = r.arColours[static_cast<std::size_t>(r.arLayer)];
        r.arJobs[static_cast<std::size_t>(r.arLayer)] = job.id;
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
    r.flushing += std::chrono::steady_clock::now() - flushBegan;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glViewport(0, 0, m_framebufferSize.width, m_framebufferSize.height);
    r.starting += std::chrono::steady_clock::now() - began;
}

void GlesRenderer::DeliverReadbacks() {
    if (m_readbacks->inFlight.empty()) {
        return;
    }
    m_surface->MakeCurrent();
    CollectReaderCopies(ReaderWait::No);
    DeliverFinishedReadbacks();
}

void GlesRenderer::DeliverFinishedReadbacks() {
    GlReadBack& r = *m_readbacks;
    if (r.inFlight.empty()) {
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    struct Account {
        std::chrono::steady_clock::duration& spent;
        std::chrono::steady_clock::time_point began;
        ~Account() { spent += std::chrono::steady_clock::now() - began; }
    } account{r.delivering, began};
    // In the order asked: a copy still running holds back those after it.
    while (!r.inFlight.empty()) {
        GlReadBack::Copy& front = r.inFlight.front();
        Result<Image> pixels = Error{front.error};
        if (front.job != 0) {
            return;
        }
        if (front.image) {
            pixels = std::move(*front.image);
        } else if (front.buffer != 0) {
            const GLenum state = glClientWaitSync(front.fence, 0, 0);
            if (state == GL_TIMEOUT_EXPIRED) {
                return;
            }
            glDeleteSync(front.fence);
            const auto bytes = static_cast<std::size_t>(front.size.width) * front.size.height * 4;
            glBindBuffer(GL_PIXEL_PACK_BUFFER, front.buffer);
#if defined(__EMSCRIPTEN__)
            // WebGL 2 maps no buffers; it copies one out with getBufferSubData.
            if (state != GL_WAIT_FAILED) {
                Image image{front.size.width, front.size.height, PixelFormat::Rgba8, r.Memory(bytes)};
                glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                   image.pixels.data());
                // The copy has just waited for the GPU process, so asking for its errors now costs little.
                if (glGetError() == GL_NO_ERROR) {
                    pixels = std::move(image);
                } else {
                    pixels = Error{"the AR view could not be read back"};
                    ReuseReadbackMemory(std::move(image.pixels));
                }
            } else {
                pixels = Error{"the AR view could not be read back"};
            }
#else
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
#endif
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            r.freeBuffers.push_back(front.buffer);
        }
        std::vector<ReadbackHandler> handlers = std::move(front.handlers);
        r.inFlight.pop_front();
        for (std::size_t i = 0; i < handlers.size(); ++i) {
            handlers[i](i + 1 < handlers.size() ? Result<Image>(pixels) : std::move(pixels));
        }
    }
}
bool GlesRenderer::LastFrameSplit() const {
    return m_readbacks->lastFrameSplit;
}
Result<Image> GlesRenderer::ReadScreenPixels() {
    m_surface->MakeCurrent();
    EnsureFramebuffer(m_drawn ? m_framebufferSize : Size());
    const ScreenSize size = m_framebufferSize;
    Image image{size.width, size.height, PixelFormat::Rgba8, {}};
    image.pixels.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    const GlReadBack& r = *m_readbacks;
    const bool split = m_drawn && r.lastFrameSplit;
    if (split && r.reader) {
        // The rasteriser does not take one layer read in two contexts at once.
        r.reader->WaitFor(r.jobsPosted);
    }
    glBindFramebuffer(GL_FRAMEBUFFER,
                      split ? r.arFramebuffers[static_cast<std::size_t>(r.arLayer)] : m_framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows top first where the driver can, which spares flipping the whole screen afterwards.
    const bool topFirst = r.reverseRows != 0;
    if (topFirst) {
        glPixelStorei(r.reverseRows, GL_TRUE);
    }
    glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    if (split) {
        // The screen is the UI laid over the AR view ("over" with premultiplied colours).
        std::vector<std::uint8_t> ui(image.pixels.size());
        glBindFramebuffer(GL_FRAMEBUFFER, r.uiFramebuffer);
        glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, ui.data());
        for (std::size_t i = 0; i < ui.size(); i += 4) {
            const unsigned uncovered = 255U - ui[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                const unsigned value = ui[i + c] + (image.pixels[i + c] * uncovered + 127U) / 255U;
                image.pixels[i + c] = static_cast<std::uint8_t>(std::min(value, 255U));
            }
        }
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    }
    if (topFirst) {
        glPixelStorei(r.reverseRows, GL_FALSE);
    }
    if (glGetError() != GL_NO_ERROR) {
        return Error{"the screen could not be read back"};
    }
    if (!topFirst) {
        // GL's rows run bottom to top.
        const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
        std::vector<std::uint8_t> row(stride);
        for (int y = 0; y < size.height / 2; ++y) {
            std::uint8_t* top = &image.pixels[static_cast<std::size_t>(y) * stride];
            std::uint8_t* bottom = &image.pixels[static_cast<std::size_t>(size.height - 1 - y) * stride];
            std::memcpy(row.data(), top, stride);
            std::memcpy(top, bottom, stride);
            std::memcpy(bottom, row.data(), stride);
        }
    }
    for (std::size_t alpha = 3; alpha < image.pixels.size(); alpha += 4) {
        image.pixels[alpha] = 0xFF;
    }
    return image;
}

}  // namespace sheetlens
