/*
 * Links coroutines that await each other into a chain and records what the chain waits for. Each
 * child inherits its parent's TaskRoot, so a wait at any depth lands in that one root, with the
 * suspended coroutine as its leaf. When a child finishes, control passes straight to its
 * continuation.
 */
#include "engine/frame_task.h"

#include "engine/task_scheduler.h"
#include "platform/downloads.h"

namespace sheetlens {

std::coroutine_handle<> FrameTask::FinalAwaiter::await_suspend(Handle finished) const noexcept {
    if (auto continuation = finished.promise().continuation) {
        return continuation;
    }
    return std::noop_coroutine();
}

std::coroutine_handle<> FrameTask::ChildAwaiter::await_suspend(Handle parent) noexcept {
    // Must precede the child's first run, because its first wait dereferences root.
    child.promise().root = parent.promise().root;
    child.promise().continuation = parent;
    return child;
}

void FrameTask::ChildAwaiter::await_resume() const {
    // An empty FrameTask never suspends its parent, so child can be null here.
    if (child && child.promise().exception) {
        std::rethrow_exception(child.promise().exception);
    }
}

void WaitAwaiter::await_suspend(FrameTask::Handle task) {
    TaskRoot& root = *task.promise().root;
    const TaskScheduler& scheduler = *root.scheduler;
    root.wait = std::move(wait);
    root.wait.sinceFrame = scheduler.frame();
    if (root.wait.kind == TaskWait::Kind::Seconds) {
        // Until here wakeTime holds a duration: 0.5 awaited at time 12 becomes 12.5.
        root.wait.wakeTime += scheduler.time();
    } else if (root.wait.kind == TaskWait::Kind::EndOfFrame &&
               scheduler.phase() == TaskScheduler::Phase::EndOfFrame) {
        // Already at this frame's end: wait for the next one.
        root.wait.sinceFrame = scheduler.frame() + 1;
    }
    root.leaf = task;
}

WaitAwaiter WaitForSeconds(double seconds) {
    return WaitAwaiter{TaskWait{TaskWait::Kind::Seconds, seconds, 0, {}}};
}

WaitAwaiter NextFrame() {
    return WaitAwaiter{TaskWait{TaskWait::Kind::NextFrame, 0, 0, {}}};
}

WaitAwaiter EndOfFrame() {
    return WaitAwaiter{TaskWait{TaskWait::Kind::EndOfFrame, 0, 0, {}}};
}

void PredicateAwaiter::await_suspend(FrameTask::Handle task) {
    TaskRoot& root = *task.promise().root;
    root.wait = TaskWait{TaskWait::Kind::Predicate, 0, root.scheduler->frame(), std::move(ready)};
    root.leaf = task;
}

PredicateAwaiter WaitUntil(std::function<bool()> ready) {
    return PredicateAwaiter{std::move(ready)};
}

PredicateAwaiter WaitForDownload(const Download& download) {
    return PredicateAwaiter{[&download] { return download.IsDone(); }};
}

bool TaskHandle::IsRunning() const {
    const auto root = m_root.lock();
    return root && !root->dead;
}

PredicateAwaiter TaskHandle::operator co_await() const {
    // Captures the weak pointer, not this, so the handle may go away during the wait; an empty
    // handle counts as ended and doesn't suspend.
    return PredicateAwaiter{[root = m_root] { return !TaskHandle(root).IsRunning(); }};
}

}  // namespace sheetlens
