#pragma once

// Frame tasks: C++20 coroutines that the main loop resumes.
//
//   FrameTask Fade(Label& label) {
//       co_await WaitForSeconds(0.5);
//       co_await NextFrame();
//       co_await OtherTask();          // runs at once, resumes us when it ends
//   }
//   StartTask(Fade(label));            // runs at once up to the first wait, like a call
//
// Ownership: a FrameTask owns its coroutine frame. A started task belongs to the engine and to its
// owner component; stopping it (or all of the owner's tasks) destroys its frame, and with it the
// frames of the tasks it is waiting on and every RAII member they hold (downloads, files, decoders).
// A task that stops its own owner's tasks runs on until its next wait and is destroyed there.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "engine/coroutine.h"

namespace sheetlens {

class Component;
class Download;
struct TaskRoot;

class [[nodiscard]] FrameTask {
  public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle finished) const noexcept;
        void await_resume() const noexcept {}
    };

    struct promise_type {
        TaskRoot* root = nullptr;
        std::coroutine_handle<> continuation;
        std::exception_ptr exception;

        FrameTask get_return_object() { return FrameTask(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        FinalAwaiter final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() noexcept { exception = std::current_exception(); }
    };

    FrameTask() = default;
    FrameTask(FrameTask&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    FrameTask& operator=(FrameTask&& other) noexcept {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    FrameTask(const FrameTask&) = delete;
    FrameTask& operator=(const FrameTask&) = delete;
    ~FrameTask() { Reset(); }

    bool valid() const { return static_cast<bool>(m_handle); }
    Handle release() { return std::exchange(m_handle, {}); }

    // Awaiting a task from inside another one starts it at once; the awaiting task resumes when it ends.
    struct ChildAwaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(Handle parent) noexcept;
        void await_resume() const;
    };
    ChildAwaiter operator co_await() && noexcept { return ChildAwaiter{m_handle}; }

  private:
    explicit FrameTask(Handle handle) : m_handle(handle) {}
    void Reset() {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }
    Handle m_handle;
};

// What a suspended task waits for. Checked by the main loop; see Engine::Tick for when.
struct TaskWait {
    enum class Kind : std::uint8_t { None, Seconds, NextFrame, EndOfFrame, Predicate };
    Kind kind = Kind::None;
    double wakeTime = 0;           // Seconds: engine time at which to wake
    std::uint64_t sinceFrame = 0;  // never woken in the frame it started waiting in (but EndOfFrame)
    std::function<bool()> ready;   // Predicate
};

// Base of the wait primitives: records the wait on the task's root and suspends.
struct WaitAwaiter {
    TaskWait wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(FrameTask::Handle task);
    void await_resume() const noexcept {}
};

// Waits until the engine's frame time has advanced by `seconds` (resumes no earlier than the next frame).
WaitAwaiter WaitForSeconds(double seconds);
// Resumes in the next frame's task pass.
WaitAwaiter NextFrame();
// Resumes after this frame has been rendered (or after the next one, when already past that point).
WaitAwaiter EndOfFrame();

// Waits until `ready` returns true; checked at once, then once per frame.
struct PredicateAwaiter {
    std::function<bool()> ready;
    bool await_ready() const { return ready(); }
    void await_suspend(FrameTask::Handle task);
    void await_resume() const noexcept {}
};
PredicateAwaiter WaitUntil(std::function<bool()> ready);
// Waits until a download has finished, successfully or not. The download must outlive the wait.
PredicateAwaiter WaitForDownload(const Download& download);

// A started task, as seen from outside. Reads as not running once the task has ended or was stopped.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::weak_ptr<TaskRoot> root) : m_root(std::move(root)) {}
    bool IsRunning() const;
    const std::weak_ptr<TaskRoot>& root() const { return m_root; }

    // Awaiting a started task waits for it to end; it is not restarted.
    PredicateAwaiter operator co_await() const;

  private:
    std::weak_ptr<TaskRoot> m_root;
};

}  // namespace sheetlens
