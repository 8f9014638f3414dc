#include "platform/portable/tracking/target_recognizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/portable/tracking/homography_geometry.h"
#include "platform/portable/tracking/point_lock.h"

namespace sheetlens {
namespace {

// Frame levels of a recognition's lock above full resolution: each doubles the error it can correct.
constexpr int kCoarsestLockLevel = 2;
// Matches a target needs before it is verified, and inliers of that verification.
constexpr int kMinVotes = 8;
constexpr int kMinRecognitionInliers = 8;
constexpr int kMatchMaxDistance = 64;
constexpr float kMatchRatio = 0.8F;
constexpr double kRecognitionReprojection = 5.0;
// Candidates verified beyond those that can still be taken: a look-alike with more votes must not
// hide the target that is really there.
constexpr int kExtraCandidates = 6;

struct Candidate {
    int runtimeId = 0;
    int votes = 0;
    std::shared_ptr<const OpenCvTargetModel> model;
    std::vector<DescriptorMatch> matches;
};

class FramePyramid {
  public:
    explicit FramePyramid(const cv::Mat& frame) : m_frame(frame) {}

    // The frame halved `level` times (0: the frame itself), made on first use.
    const cv::Mat& Level(int level) {
        if (level == 0) {
            return m_frame;
        }
        while (static_cast<int>(m_halved.size()) < level) {
            cv::Mat smaller;
            cv::pyrDown(m_halved.empty() ? m_frame : m_halved.back(), smaller);
            m_halved.push_back(smaller);
        }
        return m_halved[static_cast<std::size_t>(level - 1)];
    }

  private:
    const cv::Mat& m_frame;
    std::vector<cv::Mat> m_halved;
};

// A RANSAC homography on the matches, then the picture locked onto the frame coarse to fine: a lock on
// a halved frame catches twice the error, and each level's fit starts the next one close enough. Full
// resolution gets a second round, which more corners pass.
std::optional<LockedFit> Verify(const TargetFeatures& features, const std::vector<DescriptorMatch>& matches,
                                const std::vector<cv::KeyPoint>& keypoints, FramePyramid& pyramid) {
    std::vector<cv::Point2f> targetPoints;
    std::vector<cv::Point2f> framePoints;
    for (const DescriptorMatch& match : matches) {
        targetPoints.push_back(features.keypoints[static_cast<std::size_t>(match.keypoint)].pt);
        framePoints.push_back(keypoints[static_cast<std::size_t>(match.query)].pt);
    }
    const cv::Size frameSize = pyramid.Level(0).size();
    cv::Mat mask;
    // Most candidates are not in the frame, and plain RANSAC spends all its iterations on each of them;
    // USAC's sampling gives up on those early and finds the ones that are there as before.
    cv::Mat found = cv::findHomography(targetPoints, framePoints, cv::USAC_FAST, kRecognitionReprojection,
                                       mask, 2000, 0.995);
    if (found.empty() || cv::countNonZero(mask) < kMinRecognitionInliers) {
        return std::nullopt;
    }
    cv::Matx33d homography(found);
    if (!Plausible(homography, features, frameSize)) {
        return std::nullopt;
    }
    std::optional<LockedFit> locked;
    for (int frameLevel = kCoarsestLockLevel; frameLevel >= -1; --frameLevel) {
        int level = std::max(frameLevel, 0);
        const cv::Mat& image = pyramid.Level(level);
        cv::Matx33d toLevel = ToFrameLevel(level);
        std::optional<LockedFit> next = LockTarget(image, features, toLevel * homography);
        if (!next) {
            if (level == 0) {
                break;
            }
            continue;
        }
        cv::Matx33d refined = toLevel.inv() * next->homography;
        if (!Plausible(refined, features, frameSize)) {
            break;
        }
        homography = refined;
        if (level == 0) {
            locked = LockedFit{refined, next->tried, next->inliers};
        }
    }
    return locked;
}

// CPU time of the calling thread; the share a worker keeps to is of CPU, not of wall time, which a
// loaded machine stretches.
double ThreadCpuSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0.0;
    }
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

TargetRecognizer::TargetRecognizer(int frameFeatures)
    : m_orb(cv::ORB::create(std::max(100, frameFeatures), 1.2F, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12)) {
}

RecognitionOutcome TargetRecognizer::Recognise(const RecognitionRequest& request,
                                               const DescriptorIndex& index, std::shared_mutex& lock) {
    RecognitionOutcome outcome;
    outcome.sequence = request.sequence;
    if (request.frame.empty() || request.wanted <= 0) {
        return outcome;
    }
    try {
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        m_orb->detectAndCompute(request.frame,
                                request.mask.empty() ? cv::noArray() : cv::InputArray(request.mask),
                                keypoints, descriptors);

        std::vector<Candidate> candidates;
        {
            std::shared_lock<std::shared_mutex> reading(lock);
            std::vector<DescriptorMatch> matches = index.Match(descriptors, kMatchMaxDistance, kMatchRatio);
            std::stable_sort(
                matches.begin(), matches.end(),
                [](const DescriptorMatch& a, const DescriptorMatch& b) { return a.target < b.target; });
            for (std::size_t i = 0; i < matches.size();) {
                std::size_t end = i;
                while (end < matches.size() && matches[end].target == matches[i].target) {
                    ++end;
                }
                int id = matches[i].target;
                bool skipped = std::find(request.skip.begin(), request.skip.end(), id) != request.skip.end();
                if (static_cast<int>(end - i) >= kMinVotes && !skipped) {
                    candidates.push_back(
                        {id, static_cast<int>(end - i), nullptr,
                         std::vector<DescriptorMatch>(matches.begin() + static_cast<std::ptrdiff_t>(i),
                                                      matches.begin() + static_cast<std::ptrdiff_t>(end))});
                }
                i = end;
            }
            // Most votes first; ties by runtime id so that results do not depend on load order.
            std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
                return a.votes != b.votes ? a.votes > b.votes : a.runtimeId < b.runtimeId;
            });
            candidates.resize(
                std::min(candidates.size(), static_cast<std::size_t>(request.wanted + kExtraCandidates)));
            for (Candidate& candidate : candidates) {
                candidate.model = index.Model(candidate.runtimeId);
            }
        }

        FramePyramid pyramid(request.frame);
        for (const Candidate& candidate : candidates) {
            if (static_cast<int>(outcome.found.size()) >= request.wanted) {
                break;
            }
            if (!candidate.model) {
                continue;
            }
            std::optional<LockedFit> locked =
                Verify(candidate.model->Features(), candidate.matches, keypoints, pyramid);
            if (locked) {
                outcome.found.push_back({candidate.runtimeId, locked->homography, locked->inliers});
            }
        }
    } catch (const std::exception&) {
        outcome.found.clear();
    }
    return outcome;
}

RecognitionWorker::RecognitionWorker(Recognise recognise, double coreShare)
    : m_recognise(std::move(recognise)),
      m_coreShare(std::isfinite(coreShare) ? std::clamp(coreShare, 0.01, 1.0) : 1.0),
      m_thread([this] { Run(); }) {}

RecognitionWorker::~RecognitionWorker() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool RecognitionWorker::Submit(RecognitionRequest request) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_busy || m_outcome) {
            return false;
        }
        m_request = std::move(request);
        m_busy = true;
    }
    m_changed.notify_all();
    return true;
}

std::optional<RecognitionOutcome> RecognitionWorker::Take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::optional<RecognitionOutcome> outcome = std::move(m_outcome);
    m_outcome.reset();
    return outcome;
}

bool RecognitionWorker::Idle() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return !m_busy && !m_outcome;
}

void RecognitionWorker::Wait() {
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changed.wait(guard, [this] { return !m_busy; });
}

double RecognitionWorker::CpuSeconds() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_cpuSeconds;
}

void RecognitionWorker::Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point restUntil = Clock::now();
    std::unique_lock<std::mutex> guard(m_mutex);
    while (true) {
        m_changed.wait(guard, [this] { return m_stop || m_request.has_value(); });
        if (m_stop) {
            return;
        }
        // A request that came during the rest waits for its end (so does Wait).
        if (m_changed.wait_until(guard, restUntil, [this] { return m_stop; })) {
            return;
        }
        RecognitionRequest request = std::move(*m_request);
        m_request.reset();
        guard.unlock();
        double cpuBefore = ThreadCpuSeconds();
        RecognitionOutcome outcome = m_recognise(request);
        double cpu = std::max(0.0, ThreadCpuSeconds() - cpuBefore);
        restUntil = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(cpu * (1.0 / m_coreShare - 1.0)));
        guard.lock();
        m_cpuSeconds += cpu;
        m_outcome = std::move(outcome);
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace sheetlens
