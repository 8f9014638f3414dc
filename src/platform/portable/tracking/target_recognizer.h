#pragma once

// Recognition of loaded targets in one frame, apart from tracking so that it can run on a worker
// thread: ORB features of the frame are looked up in the descriptor index, the targets with the most
// votes are verified by a RANSAC homography, then by locking the picture's own corners onto the frame,
// coarse to fine; a target whose picture does not lock is not there, which keeps false founds out.
//
// RecognitionWorker runs it on a thread of its own, one frame at a time: the main loop hands it the
// latest frame when it is idle and takes the outcome back in a later frame, so outcomes arrive in frame
// order and a frame's tracking never waits for recognition. It keeps to a share of a core: after a
// recognition that took t of its CPU it rests before the next, long enough that t is that share of the
// whole, so that it leaves the main loop's core (and the memory it shares) alone most of the time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/portable/tracking/descriptor_index.h"

namespace sheetlens {

struct RecognitionRequest {
    // Gray; owned by the request (a copy, when the caller goes on with its own).
    cv::Mat frame;
    // Non-zero where to look; empty: everywhere.
    cv::Mat mask;
    // Targets not to verify (tracked already).
    std::vector<int> skip;
    // Targets that may still be taken.
    int wanted = 1;
    std::int64_t sequence = 0;
};

struct RecognisedTarget {
    int runtimeId = 0;
    // Working picture to the request's frame.
    cv::Matx33d homography;
    int inliers = 0;
};

struct RecognitionOutcome {
    std::int64_t sequence = 0;
    // Most votes first.
    std::vector<RecognisedTarget> found;
};

class TargetRecognizer {
  public:
    explicit TargetRecognizer(int frameFeatures);

    // Looks the frame's features up in `index` under `lock` held shared, and verifies the candidates
    // without it (each keeps its model alive). Nothing throws; an OpenCV failure finds nothing.
    RecognitionOutcome Recognise(const RecognitionRequest& request, const DescriptorIndex& index,
                                 std::shared_mutex& lock);

  private:
    cv::Ptr<cv::ORB> m_orb;
};

class RecognitionWorker {
  public:
    using Recognise = std::function<RecognitionOutcome(const RecognitionRequest&)>;

    // `coreShare` in (0, 1]: at most that share of a core, over a recognition and the rest after it.
    explicit RecognitionWorker(Recognise recognise, double coreShare = 1.0);
    // Waits for the frame being recognised, then stops the thread.
    ~RecognitionWorker();
    RecognitionWorker(const RecognitionWorker&) = delete;
    RecognitionWorker& operator=(const RecognitionWorker&) = delete;

    // Refused (false) while a request is in flight or its outcome has not been taken.
    bool Submit(RecognitionRequest request);
    // The outcome of the last request once it is ready; taking it makes the worker idle.
    std::optional<RecognitionOutcome> Take();
    bool Idle() const;
    // Blocks until the request in flight, if any, has its outcome (tools that replay footage at their
    // own pace, and tests).
    void Wait();
    // CPU time the thread has spent recognising so far.
    double CpuSeconds() const;

  private:
    void Run();

    Recognise m_recognise;
    double m_coreShare;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<RecognitionRequest> m_request;
    std::optional<RecognitionOutcome> m_outcome;
    bool m_busy = false;
    bool m_stop = false;
    double m_cpuSeconds = 0.0;
    std::thread m_thread;
};

}  // namespace sheetlens
