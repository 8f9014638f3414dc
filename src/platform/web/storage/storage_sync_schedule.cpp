/*
 * Decides when a copy starts from three flags and the last write's time; Begin and Finished must
 * alternate.
 */
#include "platform/web/storage/storage_sync_schedule.h"

namespace sheetlens {

void StorageSyncSchedule::NoteWrite(double now) {
    m_dirty = true;
    m_lastWrite = now;
}

void StorageSyncSchedule::NotePageHidden() {
    // Hiding with nothing unsaved must not make a later write urgent.
    m_urgent = m_dirty;
}

std::optional<double> StorageSyncSchedule::DueAt() const {
    if (!m_dirty || m_running) {
        return std::nullopt;
    }
    // With one quiet second, writes at 10.0 and 10.4 are due at 11.4.
    return m_urgent ? m_lastWrite : m_lastWrite + m_quietSeconds;
}

bool StorageSyncSchedule::Begin(double now) {
    const std::optional<double> due = DueAt();
    if (!due || now < *due) {
        return false;
    }
    // Writes from here on are after the copy's snapshot and make it dirty again.
    m_dirty = false;
    m_urgent = false;
    m_running = true;
    return true;
}

void StorageSyncSchedule::Finished(double now, bool saved) {
    m_running = false;
    if (!saved) {
        NoteWrite(now);
    }
}

}  // namespace sheetlens
