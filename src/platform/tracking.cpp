#include "platform/tracking.h"

#include <algorithm>
#include <unordered_set>

namespace sheetlens {
namespace {

// Listeners asked for ahead of the one the walk is at.
constexpr std::size_t kWalkAhead = 8;

}  // namespace

Result<std::vector<std::uint8_t>> ImageTrackingEngine::EncodeTarget(const ImageTarget&) const {
    return Error{"this tracking engine writes no target data files"};
}

Result<TrackabilityRating> ImageTrackingEngine::RateTrackability(const Image&) const {
    return Error{"this tracking engine does not rate pictures"};
}

void ImageTracker::LoadTarget(TrackingListener& listener, const TargetCallback& done) {
    const ImageTarget* target = listener.Target();
    bool loaded = false;
    if (target != nullptr && !IsRegistered(listener)) {
        // A target that another listener loaded already is in the backend: it is only counted.
        auto shared = m_listenersOfTarget.find(target->runtimeId);
        loaded = shared != m_listenersOfTarget.end() || AddTarget(*target);
        if (loaded) {
            ++m_listenersOfTarget[target->runtimeId];
        }
    }
    if (loaded) {
        m_registrations.push_back({&listener, *target});
        m_byListener.emplace(&listener, std::prev(m_registrations.end()));
        m_walkOrderStale = true;
    }
    if (done) {
        done(target, loaded);
    }
}

void ImageTracker::UnloadTarget(TrackingListener& listener, const TargetCallback& done) {
    auto indexed = m_byListener.find(&listener);
    if (indexed == m_byListener.end()) {
        if (done) {
            done(listener.Target(), false);
        }
        return;
    }
    Registration registration = std::move(*indexed->second);
    m_registrations.erase(indexed->second);
    m_byListener.erase(indexed);
    m_walkOrderStale = true;
    ++m_unloads;
    if (m_current == &listener) {
        m_current = nullptr;
    }
    auto shared = m_listenersOfTarget.find(registration.loaded.runtimeId);
    bool removed = true;
    if (shared == m_listenersOfTarget.end() || --shared->second == 0) {
        if (shared != m_listenersOfTarget.end()) {
            m_listenersOfTarget.erase(shared);
        }
        removed = RemoveTarget(registration.loaded);
    }
    if (done) {
        done(&registration.loaded, removed);
    }
}

bool ImageTracker::IsRegistered(const TrackingListener& listener) const {
    return Contains(&listener);
}

// By pointer, so that a listener destroyed during the walk is only compared, never touched.
bool ImageTracker::Contains(const TrackingListener* listener) const {
    return m_byListener.contains(listener);
}

void ImageTracker::Update() {
    const std::vector<TrackedTarget> tracked = DetectTargets();
    // The listeners' calls can load and unload listeners; walk the ones registered when the frame began.
    if (m_walkOrderStale) {
        m_walkOrder.clear();
        for (const auto& registration : m_registrations) {
            m_walkOrder.push_back(registration.listener);
        }
        m_walkOrderStale = false;
    }
    const std::vector<TrackingListener*> listeners = m_walkOrder;
    std::unordered_set<TrackingListener*> matched;
    // Until a call unloads one, every listener of the walk is still registered: no lookup needed.
    const std::uint64_t unloadsBefore = m_unloads;
    auto registered = [this, unloadsBefore](const TrackingListener* listener) {
        return m_unloads == unloadsBefore || Contains(listener);
    };

    for (const auto& report : tracked) {
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            TrackingListener* listener = listeners[i];
            // Each listener is a miss of its own with many loaded; asked for ahead, they overlap. Only
            // the address is used: a listener unloaded meanwhile is not touched.
            if (i + kWalkAhead < listeners.size()) {
                __builtin_prefetch(listeners[i + kWalkAhead]);
            }
            if (!registered(listener)) {
                continue;
            }
            // Set before the comparison: dispatch reads it during OnFound to find the target's object.
            m_current = listener;
            const ImageTarget* target = listener->Target();
            if (target == nullptr || target->runtimeId != report.runtimeId) {
                continue;
            }
            if (!listener->m_tracked) {
                listener->OnFound();
                // A listener unloaded by its own OnFound may be gone already.
                if (!registered(listener)) {
                    continue;
                }
                listener->m_tracked = true;
            }
            listener->OnTracking(report.pose);
            matched.insert(listener);
        }
    }

    for (TrackingListener* listener : listeners) {
        if (!registered(listener) || !listener->m_tracked || matched.contains(listener)) {
            continue;
        }
        listener->OnLost();
        if (registered(listener)) {
            listener->m_tracked = false;
        }
    }
}

}  // namespace sheetlens
