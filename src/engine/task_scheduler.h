#pragma once

// Keeps the started frame tasks and resumes them at the points of the frame the engine calls it for.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/frame_task.h"

namespace sheetlens {

class Log;
class TaskScheduler;

// A started task: its outermost coroutine, the innermost one that waits, and what it waits for.
struct TaskRoot {
    TaskScheduler* scheduler = nullptr;
    const Component* owner = nullptr;
    FrameTask::Handle top;
    std::coroutine_handle<> leaf;
    TaskWait wait;
    bool running = false;        // inside a resume of this task right now
    bool stopRequested = false;  // stopped while running: destroyed at its next wait
    bool dead = false;
};

class TaskScheduler {
  public:
    explicit TaskScheduler(Log& log) : m_log(log) {}
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    enum class Phase : std::uint8_t { Frame, EndOfFrame };

    void BeginFrame(std::uint64_t frame, double time);
    std::uint64_t frame() const { return m_frame; }
    double time() const { return m_time; }
    Phase phase() const { return m_phase; }

    // Runs `task` at once up to its first wait. An empty task gives a handle that is not running.
    TaskHandle Start(const Component* owner, FrameTask task);
    void Stop(const TaskHandle& handle);
    void StopOwnedBy(const Component* owner);
    void StopAll();

    // The task pass: resumes, in start order, every task whose wait has ended. Tasks started during
    // the pass first run at their start and are looked at again in the next frame.
    void ResumeReady();
    // Resumes the tasks waiting for the end of this frame.
    void ResumeEndOfFrame();

    std::size_t RunningCount() const;
    std::size_t RunningCountOwnedBy(const Component* owner) const;

  private:
    void Resume(TaskRoot& root);
    void Kill(TaskRoot& root);
    void Compact();

    Log& m_log;
    std::vector<std::shared_ptr<TaskRoot>> m_roots;
    std::vector<TaskRoot*> m_snapshot;  // the pass's view of m_roots, kept to reuse its memory
    std::uint64_t m_frame = 0;
    double m_time = 0;
    Phase m_phase = Phase::Frame;
    int m_resumeDepth = 0;
};

}  // namespace sheetlens
