/*
 * Runs frame tasks: coroutines that suspend with a wait and are resumed once it is met. BeginFrame
 * sets the frame number and time that the two passes compare against, so it comes first, then
 * ResumeReady, then ResumeEndOfFrame. Start runs the first slice at once. m_resumeDepth counts
 * nested slices and passes; dead roots stay in m_roots until it is back at zero.
 */
#include "engine/task_scheduler.h"

#include <algorithm>

#include "engine/log.h"

namespace sheetlens {

namespace {
// Frame times are sums of deltas; a wait of 0.5 s at 60 frames a second must end on frame 30.
constexpr double kTimeEpsilon = 1e-6;
}  // namespace

TaskScheduler::~TaskScheduler() {
    StopAll();
}

void TaskScheduler::BeginFrame(std::uint64_t frame, double time) {
    m_frame = frame;
    m_time = time;
    m_phase = Phase::Frame;
}

TaskHandle TaskScheduler::Start(const Component* owner, FrameTask task) {
    if (!task.valid()) {
        return {};
    }
    auto root = std::make_shared<TaskRoot>();
    root->scheduler = this;
    root->owner = owner;
    root->top = task.release();
    root->top.promise().root = root.get();
    root->leaf = root->top;
    // Listed before the first slice runs, so a stop by owner issued from inside that slice already
    // finds the task.
    m_roots.push_back(root);
    Resume(*root);
    return TaskHandle(root);
}

void TaskScheduler::Resume(TaskRoot& root) {
    root.running = true;
    // Cleared before resuming, so a wait set during the slice is still there afterwards.
    root.wait = {};
    ++m_resumeDepth;
    root.leaf.resume();
    --m_resumeDepth;
    root.running = false;
    // The outermost coroutine decides: an awaited child that finishes does not end the task.
    if (root.top.done()) {
        if (auto error = root.top.promise().exception) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                m_log.Error("Frame task ended by an exception: {}", e.what());
            } catch (...) {
                m_log.Error("Frame task ended by an unknown exception");
            }
        }
        Kill(root);
    } else if (root.stopRequested) {
        Kill(root);
    }
}

void TaskScheduler::Kill(TaskRoot& root) {
    if (root.dead) {
        return;
    }
    // A coroutine must not be destroyed while it executes, so the request is noted and Resume
    // carries it out after the slice.
    if (root.running) {
        root.stopRequested = true;
        return;
    }
    // Marked dead before the frame is destroyed, because destructors of its locals may call back
    // into Kill, which then returns at once.
    root.dead = true;
    // Destroying the outermost frame destroys the awaited child frames with it.
    auto top = std::exchange(root.top, {});
    root.leaf = {};
    root.wait = {};
    if (top) {
        top.destroy();
    }
}

void TaskScheduler::Stop(const TaskHandle& handle) {
    if (auto root = handle.root().lock()) {
        Kill(*root);
    }
}

void TaskScheduler::StopOwnedBy(const Component* owner) {
    // Indexes, not iterators: destroying a frame may start or stop other tasks.
    for (std::size_t i = 0; i < m_roots.size(); ++i) {
        // The copied pointer keeps the root alive even if the vector reallocates during Kill.
        const auto root = m_roots[i];
        if (root->owner == owner) {
            Kill(*root);
        }
    }
}

void TaskScheduler::StopAll() {
    for (std::size_t i = 0; i < m_roots.size(); ++i) {
        const auto root = m_roots[i];
        Kill(*root);
    }
    Compact();
}

void TaskScheduler::ResumeReady() {
    // Raw pointers are safe: roots are only freed by Compact, which waits until no pass is running.
    ++m_resumeDepth;
    m_snapshot.clear();
    for (const auto& root : m_roots) {
        m_snapshot.push_back(root.get());
    }
    for (TaskRoot* root : m_snapshot) {
        // A wait begun in frame 10 is first looked at in frame 11, so a task cannot pass two waits
        // in one pass.
        if (root->dead || root->running || root->wait.sinceFrame >= m_frame) {
            continue;
        }
        bool ready = false;
        switch (root->wait.kind) {
            case TaskWait::Kind::Seconds:
                // With a wake time of 0.5, a summed time of 0.4999999 already counts as reached.
                ready = m_time + kTimeEpsilon >= root->wait.wakeTime;
                break;
            case TaskWait::Kind::NextFrame:
                ready = true;
                break;
            case TaskWait::Kind::Predicate:
                ready = root->wait.ready && root->wait.ready();
                break;
            case TaskWait::Kind::EndOfFrame:
            case TaskWait::Kind::None:
                break;
        }
        // The predicate may itself have stopped this task, so dead is tested again.
        if (ready && !root->dead) {
            Resume(*root);
        }
    }
    --m_resumeDepth;
    Compact();
}

void TaskScheduler::ResumeEndOfFrame() {
    m_phase = Phase::EndOfFrame;
    ++m_resumeDepth;
    m_snapshot.clear();
    for (const auto& root : m_roots) {
        m_snapshot.push_back(root.get());
    }
    for (TaskRoot* root : m_snapshot) {
        // Unlike in ResumeReady, a wait begun in the current frame qualifies; one stamped with a
        // later frame is left alone.
        if (!root->dead && !root->running && root->wait.kind == TaskWait::Kind::EndOfFrame &&
            root->wait.sinceFrame <= m_frame) {
            Resume(*root);
        }
    }
    --m_resumeDepth;
    Compact();
}

void TaskScheduler::Compact() {
    // An outer pass may still hold raw pointers to dead roots; the outermost one frees them when
    // it ends.
    if (m_resumeDepth > 0) {
        return;
    }
    std::erase_if(m_roots, [](const auto& root) { return root->dead; });
}

std::size_t TaskScheduler::RunningCount() const {
    // Dead roots can linger until Compact, so the vector's size would count too many.
    return static_cast<std::size_t>(
        std::count_if(m_roots.begin(), m_roots.end(), [](const auto& r) { return !r->dead; }));
}

std::size_t TaskScheduler::RunningCountOwnedBy(const Component* owner) const {
    return static_cast<std::size_t>(std::count_if(
        m_roots.begin(), m_roots.end(), [owner](const auto& r) { return !r->dead && r->owner == owner; }));
}

}  // namespace sheetlens
