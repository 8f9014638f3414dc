#pragma once

#include <optional>

namespace sheetlens {

// When the page's files are copied to IndexedDB: a quiet span after the last write (so that a burst of
// writes, a download's file and its rename, costs one copy), at once when the page is hidden, and
// never two copies at a time (a write during a copy asks for another one after it). Time is seconds of
// any monotonic clock, passed in.
class StorageSyncSchedule {
  public:
    explicit StorageSyncSchedule(double quietSeconds = 1.0) : m_quietSeconds(quietSeconds) {}

    void NoteWrite(double now);
    // The page is hidden: what was written is due now, as the page may be closed next.
    void NotePageHidden();
    // When the next copy is due, or nullopt when nothing waits (or a copy runs: it reports first).
    std::optional<double> DueAt() const;
    // Whether a copy should start now; if so, it counts as running until Finished().
    bool Begin(double now);
    // A copy that failed leaves its writes unsaved: they are tried again after another quiet span.
    void Finished(double now, bool saved);

    bool Running() const { return m_running; }
    bool Dirty() const { return m_dirty; }

  private:
    double m_quietSeconds;
    double m_lastWrite = 0;
    bool m_dirty = false;
    bool m_urgent = false;
    bool m_running = false;
};

}  // namespace sheetlens
